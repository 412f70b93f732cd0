// The sign-in commands of the main page: e-mail and password, the second factor and a new code.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "auth/session_manager.h"
#include "commands/account/answer.h"

namespace dravik_zozo_derez::commands::account {

// "authenticated" (with the session view), "mfa_required" (with the challenge) or "setup_required".
asio::awaitable<CommandAnswer> auth_login(auth::SessionManager& session, std::string email, std::string password,
                                          bool remember_me, bool remember_device);

// The session view after a verified second factor.
asio::awaitable<CommandAnswer> auth_verify_mfa(auth::SessionManager& session, std::string challenge_token,
                                               std::string method, std::string code);

// Where the new code went and when the next may be asked for.
asio::awaitable<CommandAnswer> auth_resend_otp(auth::SessionManager& session, std::string challenge_token,
                                               std::string method);

}  // namespace dravik_zozo_derez::commands::account
