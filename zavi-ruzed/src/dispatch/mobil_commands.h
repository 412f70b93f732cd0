// Registration of the mobile-signature commands of the main window.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_mobil_commands(Dispatcher& d);

}  // namespace dravik_zozo_derez::dispatch
