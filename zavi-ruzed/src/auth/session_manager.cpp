/*
 * Keeps the session's view, access token and generation counter behind one asynchronous lock, and
 * renews the token without letting a slow renewal overwrite a newer session. A caller takes a
 * token with its generation and account, and hands these two back when it asks for a renewal; a
 * counter that has moved on means the session was changed in between. Renewals run one at a time
 * under the refresh lock, taken before the session lock, and the session lock is free while the
 * server is asked. Signing in or out moves the same counter, so either one wins over a renewal
 * still under way.
 */
#include "auth/session_manager.h"

#include "auth/account_key.h"
#include "logging/log.h"
#include "services/context.h"

namespace dravik_zozo_derez::auth {
namespace {

// Reads the state without locking, so the caller must hold the session lock. Nothing means that no
// view is installed; a key that is present can still be empty.
std::optional<std::string> view_account(const SessionState& state) {
  if (!state.view) return std::nullopt;
  return account_key(state.view->email);
}

}  // namespace

SessionManager::SessionManager(asio::any_io_executor ex, std::unique_ptr<client::AuthApi> client,
                               std::shared_ptr<CredentialStore> store)
    : client_(std::move(client)), store_(std::move(store)), session_lock_(ex), refresh_lock_(ex) {}

asio::awaitable<AuthStatus> SessionManager::session_snapshot() {
  auto lock = co_await session_lock_.scoped_lock();
  co_return state_.view ? *state_.view : default_session_view();
}

asio::awaitable<std::optional<std::string>> SessionManager::current_access_token() {
  auto lock = co_await session_lock_.scoped_lock();
  co_return state_.access_token;
}

asio::awaitable<std::optional<std::string>> SessionManager::device_token_key() {
  auto lock = co_await session_lock_.scoped_lock();
  auto key = view_account(state_);
  if (!key) co_return std::nullopt;
  co_return device_token_name(*key);
}

asio::awaitable<client::AuthResult<CallToken>> SessionManager::token_for_call() {
  auto lock = co_await session_lock_.scoped_lock();
  if (!state_.access_token) co_return std::unexpected(client::AuthError{client::auth_errors::SessionExpired{}});
  // Copied under one hold of the lock, so token, counter and account describe the same session.
  co_return CallToken{*state_.access_token, state_.generation, view_account(state_)};
}

asio::awaitable<void> SessionManager::set_signed_in(AuthStatus view, std::string access_token) {
  auto lock = co_await session_lock_.scoped_lock();
  state_.view = std::move(view);
  state_.access_token = std::move(access_token);
  ++state_.generation;
}

// Moving the counter matters here as well: a renewal waiting for the server then finds another
// generation and drops its new token instead of bringing the session back.
asio::awaitable<void> SessionManager::set_signed_out() {
  auto lock = co_await session_lock_.scoped_lock();
  state_.view.reset();
  state_.access_token.reset();
  state_.pending_tokens.reset();
  ++state_.generation;
}

// Decides whether the token now in the session may serve a caller that began under `account`.
// Without a view, a caller that has an account gets nothing; with one, the account keys must be
// equal. A call begun as A therefore gets nothing after a sign-in as B, not B's token.
std::optional<std::string> SessionManager::session_email_matches(const SessionState& state,
                                                                 const std::optional<std::string>& account) {
  if (!state.access_token) return std::nullopt;
  if (!state.view) return account ? std::nullopt : state.access_token;
  if (account && *account == account_key(state.view->email)) return state.access_token;
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> SessionManager::refresh_access_token(
    std::uint64_t generation, std::optional<std::string> account) {
  // Held to the end of the renewal. If two callers come with generation 5, the first renews and
  // moves the counter to 6; the second then sees 6 and gets the fresh token without a second
  // request.
  auto refresh_guard = co_await refresh_lock_.scoped_lock();
  std::string user;
  {
    auto lock = co_await session_lock_.scoped_lock();
    if (state_.generation != generation) co_return session_email_matches(state_, account);
    // The user name is read in the same section as the counter check, so a
    // sign-in in between cannot make this refresh another account's token.
    auto key = view_account(state_);
    // The fallback is the name under which establish_session stores the token of a profile with an
    // empty key.
    user = key && !key->empty() ? *key : std::string(kLegacyTokenName);
  }
  auto stored = store_->keychain_get(user);
  if (!stored || !stored->has_value()) co_return std::nullopt;
  auto pair = co_await client_->refresh(std::move(**stored));
  if (!pair) co_return std::nullopt;
  // The session lock was released during the request, so the counter is compared again before the
  // store or the state is touched.
  auto lock = co_await session_lock_.scoped_lock();
  if (state_.generation != generation) co_return session_email_matches(state_, account);
  (void)store_->keychain_set(user, pair->refresh_token);  // the previous one stays on failure
  state_.access_token = pair->access_token;
  ++state_.generation;
  dravik_qes_core::logging::debug("dravik_zozo_derez::auth", "session: access token renewed (generation {})",
                                  state_.generation);
  co_return pair->access_token;
}

asio::awaitable<std::optional<std::string>> SessionManager::session_token_refresh() {
  std::uint64_t generation = 0;
  std::optional<std::string> account;
  {
    // The lock ends with this block because refresh_access_token takes the refresh lock first and
    // then this one.
    auto lock = co_await session_lock_.scoped_lock();
    generation = state_.generation;
    account = view_account(state_);
  }
  co_return co_await refresh_access_token(generation, std::move(account));
}

asio::awaitable<client::AuthResult<std::string>> SessionManager::step_up_verify(std::string method,
                                                                                std::string code) {
  client::AuthApi* api = client_.get();
  // session_call may run this twice, so method and code are kept in the lambda and copied into
  // each request; the token is the part that differs.
  auto op = [api, method = std::move(method), code = std::move(code)](std::string token) {
    return api->verify_step_up(std::move(token), method, code);
  };
  co_return co_await session_call(std::move(op));
}

std::expected<dravik_qes_core::net::HttpClient, std::string> SessionManager::blocking_http_client() {
  dravik_qes_core::net::ClientSettings settings;
  settings.user_agent = std::string(app::kPackageName);
  settings.timeout = std::chrono::seconds(15);
  // Certificate revocation data is served over plain http as well.
  settings.protocols = "http,https";
  auto client = dravik_qes_core::net::HttpClient::create(std::move(settings));
  if (!client) return std::unexpected("client build: " + client.error().message);
  return std::move(*client);
}

}  // namespace dravik_zozo_derez::auth
