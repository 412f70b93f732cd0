// Registers the verification commands of the main page: the online-check settings, the two cancels, the
// verification of one document offline and online, and the e-Yazışma package commands.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_verify_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
