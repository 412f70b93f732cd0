// Turning a token pair the server issued into a signed-in session, and the
// completion of a new account's set-up in front of it.
#pragma once

#include <asio/awaitable.hpp>

#include <variant>

#include "auth/client/auth_api.h"
#include "auth/session_manager.h"
#include "auth/session_view.h"

namespace dravik_zozo_derez::auth {

// Fetches the profile, stores the refresh token and the saved account when
// "remember me" is set, and installs view and access token. A credential store
// that refuses the token leaves the user signed in but not remembered, with the
// view's remember_notice set.
asio::awaitable<client::AuthResult<AuthStatus>> establish_session(SessionManager& session,
                                                                  client::TokenPair pair);

// The set-up request failed; the tokens stay pending for another try.
struct SetupPending {
  client::AuthError error;
};
// The new session's view; set-up pending; or the error of the sign-in after a completed set-up.
using SetupOutcome = std::variant<AuthStatus, SetupPending, client::AuthError>;

asio::awaitable<SetupOutcome> finish_setup(SessionManager& session, client::TokenPair pair);

}  // namespace dravik_zozo_derez::auth
