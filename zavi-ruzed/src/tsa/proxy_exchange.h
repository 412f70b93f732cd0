// The product server's timestamp proxy: the request, the reply decoded into a DER TimeStampResp, and the log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "tsa/tsa_failure.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::tsa {

inline constexpr const char* kProxyLogTarget = "dravik_zozo_derez::tsa_proxy";
inline constexpr std::chrono::milliseconds kProxyTimeout{30000};

using Der = std::vector<std::uint8_t>;

// Where the proxy is: the product server's origin (every trailing "/" is
// dropped) and, for a test server, the CA file that replaces the system store.
struct ProxyEndpoint {
  std::string origin;
  std::optional<std::string> ca_file;
};

// "<origin without trailing slashes>/api/v2/auth/rfc3161".
std::string tsa_proxy_url(std::string_view origin);

// The proxy's answer as a TimeStampResp with status granted around the token:
// 200 with {"data":{"timestamp_token_base64":…}} holding a bare token or a
// whole TimeStampResp; any other status by the HTML test and the status rules.
std::expected<Der, TsaFailure> tsa_proxy_decode(std::uint16_t status, std::string_view body);

// The token (a bare ContentInfo, or the token of a granted TimeStampResp)
// wrapped anew as SEQUENCE { 30 03 02 01 00, token }; none when the bytes are
// neither.
std::optional<Der> tsa_proxy_normalise(std::span<const std::uint8_t> bytes);

// One whole exchange on the calling (blocking) thread with its own client:
// 30 s for the whole request, the program's user agent, the Bearer token, the
// JSON body {"hash": sha256 hex of data}. Logs failures with the token's length only.
std::expected<Der, TsaFailure> tsa_proxy_exchange_blocking(const ProxyEndpoint& endpoint, std::string_view access_token,
                                                           std::span<const std::uint8_t> data);

// The same as a task of the runtime: the request runs as a blocking job. It
// never refreshes the access token; a refused one is TSA_UNAUTHORIZED.
asio::awaitable<std::expected<Der, TsaFailure>> tsa_proxy_fetch(runtime::Runtime& rt, ProxyEndpoint endpoint,
                                                                std::string access_token, std::vector<std::uint8_t> data);

}  // namespace dravik_zozo_derez::tsa
