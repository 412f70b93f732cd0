// Registers the synchronous bulk commands of the main page: the two cancels, the list touch and close, and the reveal.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_bulk_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
