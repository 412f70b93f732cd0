// MobilZozoClient: the client of the product server's mobile-signature API. One HTTPS request per call
// under the API's base path with the account's bearer token and a bounded answer, the single renewal of a
// refused token, the best-effort abandon of a session and the bounded base64 of binary answer fields.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"
#include "mobil/client/error.h"
#include "net/http_client.h"

namespace dravik_zozo_derez::auth {
class SessionManager;
}
namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::mobil {

inline constexpr std::string_view kMobilBasePath = "/api/v2/auth/desktop/mobil-imza";
inline constexpr std::size_t kMobilBodyCap = 131072;

// Reads and renews the account's access token.
class MobilTokenSource {
 public:
  virtual ~MobilTokenSource() = default;
  virtual asio::awaitable<std::optional<std::string>> access_token() = 0;
  virtual asio::awaitable<std::optional<std::string>> refresh_access_token() = 0;
};

// The token source of the program: the shared session manager's token and its serialised renewal.
std::shared_ptr<MobilTokenSource> session_token_source(auth::SessionManager& session);

struct MobilClientSettings {
  std::string origin;                   // the product server's https origin
  std::optional<std::string> ca_file;   // test builds only: the CA of the loopback server
  std::chrono::milliseconds request_timeout{20000};
  std::chrono::milliseconds abandon_timeout{5000};
};

class MobilZozoClient {
 public:
  MobilZozoClient(runtime::Runtime& rt, std::string origin, std::shared_ptr<MobilTokenSource> tokens,
                  std::shared_ptr<const dravik_qes_core::net::HttpClient> http,
                  std::shared_ptr<const dravik_qes_core::net::HttpClient> abandon_http)
      : rt_(rt), origin_(std::move(origin)), tokens_(std::move(tokens)), http_(std::move(http)),
        abandon_http_(std::move(abandon_http)) {}

  runtime::Runtime& rt() const { return rt_; }
  const std::string& origin() const { return origin_; }
  MobilTokenSource& tokens() const { return *tokens_; }
  const dravik_qes_core::net::HttpClient& http() const { return *http_; }
  const std::shared_ptr<const dravik_qes_core::net::HttpClient>& http_shared() const { return http_; }
  const std::shared_ptr<const dravik_qes_core::net::HttpClient>& abandon_http() const { return abandon_http_; }

 private:
  runtime::Runtime& rt_;
  std::string origin_;
  std::shared_ptr<MobilTokenSource> tokens_;
  std::shared_ptr<const dravik_qes_core::net::HttpClient> http_;
  std::shared_ptr<const dravik_qes_core::net::HttpClient> abandon_http_;
};

// The client with the product's user agent, its own total time-out and no redirects; NETWORK when the
// HTTP client cannot be built. Every trailing "/" of the origin is removed.
std::expected<std::shared_ptr<MobilZozoClient>, MobilZozoError> mobile_client_new(
    runtime::Runtime& rt, std::shared_ptr<MobilTokenSource> tokens, MobilClientSettings settings);

struct MobilAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// One request to origin + base path + `path`: a GET without a body, else a compact JSON POST. The status
// is not judged. NETWORK when nothing came back (logged, without the URL) or the body broke off (not
// logged); MALFORMED for a body past 131072 bytes (declared or read) or one that is not UTF-8.
asio::awaitable<std::expected<MobilAnswer, MobilZozoError>> mobile_send(
    const MobilZozoClient& client, std::string path, std::optional<dravik_qes_core::json::Value> body,
    std::string token);

// One endpoint call as a function of the access token.
template <class T>
using MobilCall = std::function<asio::awaitable<std::expected<T, MobilZozoError>>(std::string token)>;

// The token (renewed when there is none; UNAUTHORIZED without a request when that fails too), one call,
// and after an UNAUTHORIZED answer one renewal and one more call.
template <class T>
asio::awaitable<std::expected<T, MobilZozoError>> with_token_refresh(const MobilZozoClient& client, MobilCall<T> call);

// Whether `id` is the lower-case text form of a UUID.
bool session_id_valid(std::string_view id);

// Tells the server that the session is given up: only for a valid id and a present token, no renewal, no
// retry, the answer dropped, within the client's abandon limit.
asio::awaitable<void> mobile_abandon(const MobilZozoClient& client, std::string session_id);

// Standard padded base64 of at most `max` decoded bytes (at least one); the text is refused by its length
// before decoding. Every failure is MALFORMED.
std::expected<std::vector<std::uint8_t>, MobilZozoError> decode_b64_bounded(std::string_view text, std::size_t max);
// Each text with the bound 16384, in order; the first failure ends it.
std::expected<std::vector<std::vector<std::uint8_t>>, MobilZozoError> decode_b64_list(
    const std::vector<std::string>& texts);

void log_token_retry();

template <class T>
asio::awaitable<std::expected<T, MobilZozoError>> with_token_refresh(const MobilZozoClient& client, MobilCall<T> call) {
  std::optional<std::string> token = co_await client.tokens().access_token();
  if (!token) token = co_await client.tokens().refresh_access_token();
  if (!token) co_return std::unexpected(mobile_unauthorized_error());
  std::expected<T, MobilZozoError> first = co_await call(std::move(*token));
  if (first || first.error().code != "UNAUTHORIZED") co_return first;
  std::optional<std::string> renewed = co_await client.tokens().refresh_access_token();
  if (!renewed) co_return first;
  log_token_retry();
  co_return co_await call(std::move(*renewed));
}

}  // namespace dravik_zozo_derez::mobil
