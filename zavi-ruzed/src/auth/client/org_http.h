// The HTTP client of one organisation request: the account client's user agent and TLS
// choice, its own 30-second time-out, and no connections shared with other requests.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace dravik_zozo_derez::auth::client {

// The organisation API's server-unreachable failure, as far as building a client can fail.
struct OrgClientUnavailable {
  static constexpr std::string_view message_tr = "Sunucuya ulaşılamadı. Bağlantınızı kontrol edin.";
};

inline constexpr std::chrono::milliseconds kOrgRequestTimeout{30000};

// `ca_file` is the product server's extra CA file of test builds (none in the shipped program).
std::expected<dravik_qes_core::net::HttpClient, OrgClientUnavailable> org_http_client(
    const std::optional<std::string>& ca_file, std::chrono::milliseconds timeout = kOrgRequestTimeout);

}  // namespace dravik_zozo_derez::auth::client
