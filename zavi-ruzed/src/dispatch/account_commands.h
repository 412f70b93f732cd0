// Registers the account, session, security and organisation commands.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
