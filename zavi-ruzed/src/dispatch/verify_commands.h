// Registers the verification commands of the main page: the online-check settings, the
// two cancels, and the verification of one document offline and online.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_verify_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
