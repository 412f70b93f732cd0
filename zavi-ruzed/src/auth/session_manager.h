// The one shared object through which the program acts on the product server
// as the signed-in user: the session view and the access token behind an
// asynchronous lock, the refresh token left in the credential store, and the
// authorised call that renews the access token once when it has expired.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/client/auth_api.h"
#include "auth/keyring_store.h"
#include "auth/session_view.h"
#include "net/http_client.h"
#include "runtime/async_mutex.h"

namespace dravik_zozo_derez::auth {

struct SessionState {
  std::optional<AuthStatus> view;
  std::optional<std::string> access_token;
  std::optional<client::TokenPair> pending_tokens;
  std::uint64_t generation = 0;  // changes with every change of access_token
  std::optional<bool> pending_marketing_consent;
};

// What an authorised call works with: the token, the counter it belongs to
// and the account it was issued for.
struct CallToken {
  std::string access_token;
  std::uint64_t generation = 0;
  std::optional<std::string> account;
};

class SessionManager {
 public:
  SessionManager(asio::any_io_executor ex, std::unique_ptr<client::AuthApi> client,
                 std::shared_ptr<CredentialStore> store);

  client::AuthApi& client() { return *client_; }
  CredentialStore& store() { return *store_; }
  // Lock order: refresh lock first, then session lock.
  runtime::AsyncMutex& session_lock() { return session_lock_; }
  // Only under session_lock().
  SessionState& state() { return state_; }

  std::atomic<bool> remember_me{false};
  std::atomic<bool> remember_device{false};

  asio::awaitable<AuthStatus> session_snapshot();
  asio::awaitable<std::optional<std::string>> current_access_token();
  asio::awaitable<std::optional<std::string>> device_token_key();
  asio::awaitable<client::AuthResult<CallToken>> token_for_call();

  // Sign-in and restore: view and token together, a new generation.
  asio::awaitable<void> set_signed_in(AuthStatus view, std::string access_token);
  // Sign-out: no view, token or pending tokens, a new generation.
  asio::awaitable<void> set_signed_out();

  // A new access token, or nothing when the session cannot be renewed.
  asio::awaitable<std::optional<std::string>> refresh_access_token(std::uint64_t generation,
                                                                   std::optional<std::string> account);
  asio::awaitable<std::optional<std::string>> session_token_refresh();
  static std::optional<std::string> session_email_matches(const SessionState& state,
                                                          const std::optional<std::string>& account);

  // Runs `op(access_token)` (an AuthApi operation) as an authorised call: no
  // token ends with SessionExpired before any request; an expired session is
  // renewed once and the operation repeated once.
  template <class Op>
  auto session_call(Op op) -> decltype(op(std::string()));

  asio::awaitable<client::AuthResult<std::string>> step_up_verify(std::string method, std::string code);

  // The blocking client of the revocation jobs: 15 s a request, no redirects,
  // the program name as user agent; "client build: <cause>" when it cannot be built.
  static std::expected<dravik_qes_core::net::HttpClient, std::string> blocking_http_client();

 private:
  std::unique_ptr<client::AuthApi> client_;
  std::shared_ptr<CredentialStore> store_;
  runtime::AsyncMutex session_lock_;
  runtime::AsyncMutex refresh_lock_;
  SessionState state_;
};

template <class Op>
auto SessionManager::session_call(Op op) -> decltype(op(std::string())) {
  auto token = co_await token_for_call();
  if (!token) co_return std::unexpected(token.error());
  auto first = co_await op(token->access_token);
  if (first || !std::holds_alternative<client::auth_errors::SessionExpired>(first.error())) co_return first;
  auto renewed = co_await refresh_access_token(token->generation, std::move(token->account));
  if (!renewed) co_return std::unexpected(client::AuthError{client::auth_errors::SessionExpired{}});
  co_return co_await op(std::move(*renewed));
}

}  // namespace dravik_zozo_derez::auth
