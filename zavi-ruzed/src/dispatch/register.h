// Registers every command body that this build holds with the dispatcher;
// the others answer that they are not available.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_all_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
