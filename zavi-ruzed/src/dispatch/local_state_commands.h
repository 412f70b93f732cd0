// Registers the commands of the local-state subsystem whose bodies live in
// commands/: page error reports, the log folder, links, the support bundle and
// crash-report consent.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_local_state_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
