/*
 * Obtains a timestamp for some data straight from an authority over HTTP. The blocking function
 * hashes the data, builds a query with a fresh nonce, posts it, and passes the answer through the
 * status, reply and nonce checks in that order; the first failure ends the exchange with its code
 * and Turkish text. The awaitable form runs the same function on the blocking pool and clears the
 * password afterwards.
 */
#include "tsa/direct_exchange.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <openssl/evp.h>

#include "logging/log.h"
#include "net/http_client.h"
#include "pades/tsa.h"
#include "runtime/runtime.h"
#include "tsa/reply_checks.h"

namespace dravik_zozo_derez::tsa {

namespace net = dravik_qes_core::net;
namespace pades = dravik_qes_core::pades;

namespace {

TsaFailure failure(std::string_view code, std::string_view text) { return TsaFailure{code, std::string(text)}; }

TsaFailure bad_url() {
  return failure("TSA_BAD_URL", "Geçersiz zaman damgası adresi. http:// veya https:// ile başlamalı.");
}
TsaFailure request_not_built() { return failure("TSA_MALFORMED", "Zaman damgası isteği oluşturulamadı."); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Returns none when the digest call fails or writes a length other than 32, so a partly filled
// array is never used as an imprint.
std::optional<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::expected<Der, TsaFailure> tsa_direct_timestamp_blocking(const DirectTarget& target,
                                                             std::span<const std::uint8_t> data) {
  // Tested before any other work, so a refused address causes no network traffic.
  if (!url_host(target.address)) return std::unexpected(bad_url());
  auto digest = sha256(data);
  if (!digest) return std::unexpected(request_not_built());
  auto nonce = pades::tsa_nonce();
  if (!nonce) return std::unexpected(request_not_built());
  auto tsq = pades::build_tsq(*digest, std::span<const std::uint8_t>(*nonce));
  if (!tsq) return std::unexpected(request_not_built());

  net::ClientSettings settings;
  settings.timeout = kDirectTimeout;
  settings.protocols = "http,https";
  settings.ca_file = target.ca_file;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return std::unexpected(failure("TSA_UNAVAILABLE", "Zaman damgası istemcisi başlatılamadı."));

  net::Request request;
  request.method = "POST";
  // url_host ignores surrounding spaces, so an address typed with them gets this far and must be
  // trimmed before it is used as a URL.
  request.url = std::string(trim(target.address));
  request.headers.push_back({"Content-Type", "application/timestamp-query"});
  if (auto auth = tsa_authorization_for(target.address, target.credential)) {
    request.headers.push_back({"Authorization", std::move(*auth)});
  }
  request.body = std::string(tsq->begin(), tsq->end());
  auto response = client->send(request);
  // The credential is cleared from the request as soon as it has been sent.
  for (auto& h : request.headers) std::fill(h.value.begin(), h.value.end(), '\0');
  if (!response) {
    dravik_qes_core::logging::warn(kDirectLogTarget, "direct TSA unreachable: {}", response.error().message);
    return std::unexpected(failure("TSA_UNAVAILABLE", "Zaman damgası sunucusuna ulaşılamadı."));
  }
  // An error status is reported by its own code before the body is read as a timestamp reply.
  if (auto status = tsa_error_message(response->status); !status) return std::unexpected(status.error());
  auto body = net::read_body_capped(*response);
  if (!body) return std::unexpected(failure("TSA_MALFORMED", "Zaman damgası yanıtı okunamadı."));
  auto checked = tsa_reply_check(Der(body->begin(), body->end()));
  if (!checked) return std::unexpected(checked.error());
  // Ties the reply to this request: the eight nonce bytes are the ones placed in the query above.
  return tsa_nonce_check(std::move(*checked), std::span<const std::uint8_t, 8>(*nonce));
}

asio::awaitable<std::expected<Der, TsaFailure>> tsa_direct_timestamp(runtime::Runtime& rt, DirectTarget target,
                                                                     std::vector<std::uint8_t> data) {
  // The job owns the target and the data, so the pool thread does not depend on the coroutine's
  // parameters. It is mutable because captures are otherwise const and the password could not be
  // overwritten.
  auto job = [target = std::move(target), data = std::move(data)]() mutable {
    auto result = tsa_direct_timestamp_blocking(target, data);
    if (target.credential) std::fill(target.credential->password.begin(), target.credential->password.end(), '\0');
    return result;
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // This outer failure means the job itself gave no result; it is reported like an unreachable
  // server, while failures of the exchange travel inside the outcome.
  if (!outcome) co_return std::unexpected(failure("TSA_UNAVAILABLE", "Zaman damgası sunucusuna ulaşılamadı."));
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::tsa
