// Where a bulk run gets the access tokens for the timestamp proxy: the current one, and a refreshed one.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace dravik_zozo_derez::bulk {

class ProxyTokenSource {
 public:
  virtual ~ProxyTokenSource() = default;
  // The signed-in session's current access token; none when signed out or no token is held.
  virtual asio::awaitable<std::optional<std::string>> current_access_token() = 0;
  // Refreshes the session with the product server and returns the new access
  // token; none when the refresh is not possible. No other failure reaches the caller.
  virtual asio::awaitable<std::optional<std::string>> refreshed_access_token() = 0;
};

}  // namespace dravik_zozo_derez::bulk
