// The server's error body, its lenient reading and the general table from a server code to a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/client/auth_error.h"
#include "net/http_client.h"

namespace dravik_zozo_derez::auth::client {

struct ApiErrorBody {
  std::optional<std::string> error;  // read from "error" or, as another spelling, "code"
  std::optional<std::string> message;
  std::optional<std::uint64_t> retry_after_seconds;
};

// Reads the body of a failed answer; a body that is cut off, too large or unreadable
// gives all fields none. Never fails.
ApiErrorBody parse_auth_api_error(dravik_qes_core::net::Response& response);
// The same rule over a body already read.
ApiErrorBody parse_auth_api_error_text(std::string_view body);

// The general table (codes compared byte for byte), falling back on the status.
AuthError auth_error_from_code(std::uint16_t status, const ApiErrorBody& body);

}  // namespace dravik_zozo_derez::auth::client
