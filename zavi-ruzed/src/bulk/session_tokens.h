// BulkSessionTokens: the access tokens of the signed-in session for a bulk run's proxy requests, read from the
// managed SessionManager at every call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bulk/proxy_token_source.h"
#include "services/managed_state.h"

namespace dravik_zozo_derez::bulk {

class BulkSessionTokens final : public ProxyTokenSource {
 public:
  // `state` outlives the run (it is the application's managed state).
  explicit BulkSessionTokens(const app::StateRegistry& state) : state_(state) {}

  // bulk_access_token: the signed-in account's access token, none when signed out (or no session is managed).
  asio::awaitable<std::optional<std::string>> current_access_token() override;
  // bulk_refresh_access_token: the session refresh (refresh lock, stored refresh token, same account), its new
  // access token, none when any step fails.
  asio::awaitable<std::optional<std::string>> refreshed_access_token() override;

 private:
  const app::StateRegistry& state_;
};

}  // namespace dravik_zozo_derez::bulk
