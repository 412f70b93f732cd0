// Registration of the token commands of the main window and the module setup commands of the system-check window.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_token_commands(Dispatcher& d);

}  // namespace dravik_zozo_derez::dispatch
