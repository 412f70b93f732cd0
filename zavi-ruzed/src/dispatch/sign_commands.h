// Registration of the signing command of the main window.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_sign_commands(Dispatcher& d);

}  // namespace dravik_zozo_derez::dispatch
