// The session commands of the main page: the signed-in status, signing a saved
// account in again from its stored refresh token, and the saved-account list.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "auth/session_manager.h"
#include "commands/account/answer.h"

namespace dravik_zozo_derez::commands::account {

asio::awaitable<Json> session_status(auth::SessionManager& session);

// The session view; a failed restore answers the signed-out view with its hint
// ("none", "network" or "expired") and never fails.
asio::awaitable<Json> restore_session(auth::SessionManager& session, std::optional<std::string> account_id);

Json saved_accounts();

// Forgets the stored token and the saved account of exactly that id; the list afterwards.
Json forget_account(auth::CredentialStore& store, const std::string& account_id);

}  // namespace dravik_zozo_derez::commands::account
