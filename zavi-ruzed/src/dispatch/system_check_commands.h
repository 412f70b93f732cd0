// Registration of the system-check commands: opening the window and the quick check from the main
// window, runs and the window's own commands from the system-check window.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_system_check_commands(Dispatcher& d);

}  // namespace dravik_zozo_derez::dispatch
