// The registration commands of the main page: a new account, a corrected phone
// number, the phone code and the retry of the set-up's last step.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "auth/session_manager.h"
#include "commands/account/answer.h"

namespace dravik_zozo_derez::commands::account {

struct Registration {
  std::string email;
  std::string password;
  std::string first_name;
  std::string last_name;
  std::string phone;
  bool marketing_consent = false;
  bool remember_me = false;
};

// "otp_required" (with the challenge) or "authenticated"; a failed set-up is a plain failure here.
asio::awaitable<CommandAnswer> auth_register(auth::SessionManager& session, Registration form);

// The new challenge, as a bare challenge object.
asio::awaitable<CommandAnswer> auth_change_register_phone(auth::SessionManager& session, std::string challenge_token,
                                                          std::string phone);

// "authenticated", or "complete_pending" with the Turkish text when the set-up's last step failed.
asio::awaitable<CommandAnswer> auth_verify_setup_otp(auth::SessionManager& session, std::string challenge_token,
                                                     std::string code);

// The last step again with the tokens kept from the failed try.
asio::awaitable<CommandAnswer> auth_complete_setup(auth::SessionManager& session);

}  // namespace dravik_zozo_derez::commands::account
