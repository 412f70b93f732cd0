// The commands that the dispatcher answers itself: ending and restarting the
// program, the splash hand-over, the version, recent activity and the
// trust-root listing.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_app_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
