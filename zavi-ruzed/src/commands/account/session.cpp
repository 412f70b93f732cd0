#include "commands/account/session.h"

#include <variant>

#include "auth/account_key.h"
#include "auth/saved_accounts.h"

namespace dravik_zozo_derez::commands::account {
namespace {

namespace client = auth::client;

Json saved_list_json() {
  auto parsed = dravik_qes_core::json::parse_strict(auth::saved_accounts_json(auth::load_saved_accounts()));
  return parsed ? std::move(*parsed) : Json::array();
}

}  // namespace

asio::awaitable<Json> session_status(auth::SessionManager& session) {
  co_return auth::auth_status_json(co_await session.session_snapshot());
}

asio::awaitable<Json> restore_session(auth::SessionManager& session, std::optional<std::string> account_id) {
  {
    auto lock = co_await session.session_lock().scoped_lock();
    if (session.state().view) co_return auth::auth_status_json(*session.state().view);
  }
  // Held through both calls so that status requests, sign-ins and a second
  // restore wait for this one and then see its result.
  auto lock = co_await session.session_lock().scoped_lock();
  auth::SessionState& state = session.state();
  if (state.view) co_return auth::auth_status_json(*state.view);

  std::string key = account_id ? auth::account_key(*account_id) : std::string();
  if (key.empty()) {
    auto saved = auth::load_saved_accounts();
    key = saved.empty() ? std::string(auth::kLegacyTokenName) : saved.front().id;
  }
  auth::CredentialStore& store = session.store();
  auto stored = store.keychain_get(key);
  if (!stored || !stored->has_value()) co_return auth::auth_status_json(auth::session_view_with_hint("none"));

  auto pair = co_await session.client().refresh(std::move(**stored));
  if (!pair) {
    if (std::holds_alternative<client::auth_errors::Network>(pair.error())) {
      co_return auth::auth_status_json(auth::session_view_with_hint("network"));
    }
    // The server answered and did not take the token (a refusal, a failure or an answer that does not
    // read): the account is forgotten. Only a server that was never reached leaves it in place.
    store.keychain_discard(key);
    auth::remove_saved_account(key);
    co_return auth::auth_status_json(auth::session_view_with_hint("expired"));
  }
  (void)store.keychain_set(key, pair->refresh_token);  // failure ignored

  auto profile = co_await session.client().me(pair->access_token);
  if (!profile) co_return auth::auth_status_json(auth::session_view_with_hint("expired"));

  auth::AuthStatus view = auth::session_view_from_profile(*profile);
  state.access_token = std::move(pair->access_token);
  ++state.generation;
  state.view = view;

  const std::string profile_key = auth::account_key(profile->email);
  if (key == auth::kLegacyTokenName && !profile_key.empty()) {
    // The legacy entry goes only once the token is safe under the account.
    if (store.keychain_set(profile_key, pair->refresh_token)) store.keychain_discard(auth::kLegacyTokenName);
  }
  auth::save_account(profile->email, auth::full_name(*profile));
  co_return auth::auth_status_json(view);
}

Json saved_accounts() { return saved_list_json(); }

Json forget_account(auth::CredentialStore& store, const std::string& account_id) {
  store.keychain_discard(account_id);
  auth::remove_saved_account(account_id);
  return saved_list_json();
}

}  // namespace dravik_zozo_derez::commands::account
