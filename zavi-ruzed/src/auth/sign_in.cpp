#include "auth/sign_in.h"

#include "auth/account_key.h"
#include "auth/saved_accounts.h"
#include "logging/log.h"

namespace dravik_zozo_derez::auth {
namespace {

constexpr const char* kLogTarget = "dravik_zozo_derez::auth";

}  // namespace

asio::awaitable<client::AuthResult<AuthStatus>> establish_session(SessionManager& session,
                                                                  client::TokenPair pair) {
  const bool remember = session.remember_me.load();
  auto profile = co_await session.client().me(pair.access_token);
  if (!profile) co_return std::unexpected(profile.error());
  AuthStatus view = session_view_from_profile(*profile);
  if (remember) {
    // A profile without an e-mail has no account key: its token goes where
    // renewal and sign-out look for it, and no nameless account is saved.
    std::string user = account_key(profile->email);
    if (user.empty()) user = std::string(kLegacyTokenName);
    if (auto stored = session.store().keychain_set(user, pair.refresh_token); !stored) {
      // The server answered and the user is who they said: a keyring that is locked or not yet created costs the
      // remembering only, and the page is told so instead of a network failure.
      dravik_qes_core::logging::warn(kLogTarget, "refresh token not stored, session not remembered: {}", stored.error());
      view.remember_notice = std::string(kNotRememberedText);
    } else {
      save_account(profile->email, full_name(*profile));
    }
  }
  co_await session.set_signed_in(view, std::move(pair.access_token));
  co_return view;
}

asio::awaitable<SetupOutcome> finish_setup(SessionManager& session, client::TokenPair pair) {
  {
    auto lock = co_await session.session_lock().scoped_lock();
    session.state().pending_tokens = pair;
  }
  auto completed = co_await session.client().complete_setup(std::move(pair.access_token));
  if (!completed) co_return SetupPending{completed.error()};
  auto view = co_await establish_session(session, std::move(*completed));
  if (!view) co_return view.error();
  std::optional<bool> consent;
  std::optional<std::string> access;
  {
    auto lock = co_await session.session_lock().scoped_lock();
    session.state().pending_tokens.reset();
    consent = std::exchange(session.state().pending_marketing_consent, std::nullopt);
    access = session.state().access_token;
  }
  if (consent && access) {
    auto sent = co_await session.client().set_marketing_consent(std::move(*access), *consent);
    if (!sent) {
      dravik_qes_core::logging::warn(kLogTarget, "marketing consent could not be saved: {}",
                                     client::auth_error_debug(sent.error()));
    }
  }
  co_return std::move(*view);
}

}  // namespace dravik_zozo_derez::auth
