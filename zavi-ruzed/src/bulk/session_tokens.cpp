/*
 * Both calls look the session manager up, answer none when there is none and otherwise await it,
 * one for the token it holds now, the other for a refreshed one.
 */
#include "bulk/session_tokens.h"

#include "auth/session_manager.h"

namespace dravik_zozo_derez::bulk {

asio::awaitable<std::optional<std::string>> BulkSessionTokens::current_access_token() {
  auto session = state_.get<auth::SessionManager>();
  if (!session) co_return std::nullopt;
  co_return co_await session->current_access_token();
}

asio::awaitable<std::optional<std::string>> BulkSessionTokens::refreshed_access_token() {
  auto session = state_.get<auth::SessionManager>();
  if (!session) co_return std::nullopt;
  co_return co_await session->session_token_refresh();
}

}  // namespace dravik_zozo_derez::bulk
