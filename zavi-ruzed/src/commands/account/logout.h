// Sign-out: tell the server, forget everything stored for the account, empty
// the session and drop the open bulk list. It never fails, so it works offline.
#pragma once

#include <asio/awaitable.hpp>

#include "auth/session_manager.h"
#include "bulk/list_registry.h"
#include "commands/account/answer.h"

namespace dravik_zozo_derez::commands::account {

// Always JSON null.
asio::awaitable<CommandAnswer> auth_logout(auth::SessionManager& session, bulk::BulkListRegistry* lists);

}  // namespace dravik_zozo_derez::commands::account
