/*
 * Answers one fetch request of the child by a chain of checks, each of which returns its reply at
 * once, so the fetcher is reached only after all of them. An OCSP request goes straight to the
 * fetcher; a CRL is looked up in the cache first and recorded there after a successful fetch.
 * Bodies from the cache and from the fetcher pass the same size limit.
 */
#include "verify_child/relay.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/ocsp.h>

#include "logging/log.h"
#include "verify_child/messages.h"

namespace dravik_zozo_derez::verify_child {
namespace {

using dravik_qes_core::verify::online::FetchFailure;
namespace logging = dravik_qes_core::logging;

// A body of exactly the limit passes; a longer one is replaced by a failure, never cut short.
RelayReply body_reply(std::string body) {
  if (body.size() > kRelayBodyLimit) return relay_failure_reply(FetchFailure::BadResponse);
  return RelayReply{FrameKind::FetchBody, std::move(body)};
}

RelayReply outcome_reply(std::expected<std::string, FetchFailure> outcome) {
  if (!outcome) return relay_failure_reply(outcome.error());
  return body_reply(std::move(*outcome));
}

}  // namespace

RelayReply relay_failure_reply(FetchFailure failure) {
  return RelayReply{FrameKind::FetchError, std::string(1, static_cast<char>(static_cast<std::uint8_t>(failure) + 1))};
}

bool is_der_ocsp_request(std::string_view der) {
  if (der.empty() || static_cast<unsigned char>(der.front()) != 0x30) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const begin = p;
  std::unique_ptr<OCSP_REQUEST, decltype(&OCSP_REQUEST_free)> req(
      d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())), &OCSP_REQUEST_free);
  // The decoder moves p past what it consumed, so a distance shorter than the input reveals
  // trailing bytes.
  if (!req || static_cast<std::size_t>(p - begin) != der.size()) return false;
  // A lenient decoder accepts BER forms; only the one DER encoding of the same request passes on.
  unsigned char* out = nullptr;
  // With out null the encoder allocates the buffer, which must be freed below. On failure len is
  // not positive, so the comparison is never reached.
  const int len = i2d_OCSP_REQUEST(req.get(), &out);
  const bool same = len > 0 && static_cast<std::size_t>(len) == der.size() && std::memcmp(der.data(), out, der.size()) == 0;
  OPENSSL_free(out);
  return same;
}

RelayReply verify_child_relay(RelayContext* context, std::string_view payload, std::uint32_t request_number,
                              std::chrono::milliseconds remaining) {
  if (!context) return relay_failure_reply(FetchFailure::HostNotAllowed);
  if (context->cancelled && context->cancelled->load()) return RelayReply{FrameKind::Cancelled, {}};
  // Numbers start at 1, so request 256 is still served and 257 is refused.
  if (request_number > kRelayRequestLimit) {
    logging::warn(kRelayLogTarget, "dogrulama cocugu: istek siniri asildi");
    return relay_failure_reply(FetchFailure::HostNotAllowed);
  }
  auto ask = read_fetch_ask(payload);
  if (!ask) return relay_failure_reply(FetchFailure::BadResponse);
  if (ask->url.size() > kRelayAddressLimit) return relay_failure_reply(FetchFailure::HostNotAllowed);
  std::string ocsp_request;
  if (ask->ocsp_request) {
    ocsp_request.assign(ask->ocsp_request->begin(), ask->ocsp_request->end());
    if (!is_der_ocsp_request(ocsp_request)) return relay_failure_reply(FetchFailure::HostNotAllowed);
  }
  const std::uint64_t cap = static_cast<std::uint64_t>(kRelayFetchCap.count());
  // A negative remainder is raised to 0 before the unsigned conversion, which would otherwise make
  // it huge and drop it from the minimum. An ask of 30000 ms with 5000 ms left gets 5000.
  const std::uint64_t left = static_cast<std::uint64_t>(std::max<std::int64_t>(remaining.count(), 0));
  const std::chrono::milliseconds timeout(std::min({ask->timeout_ms, cap, left}));
  if (!context->fetcher) return relay_failure_reply(FetchFailure::HostNotAllowed);

  if (ask->ocsp_request) return outcome_reply(context->fetcher->fetch_ocsp(ask->url, ocsp_request, timeout));

  if (context->crl_cache) {
    CrlCache::Lookup held = context->crl_cache->lookup(ask->url);
    if (held.body) return body_reply(std::move(*held.body));
    if (held.retries_used_up) {
      logging::warn(kRelayLogTarget, "dogrulama crl: CRL_UNCACHEABLE_RETRY_CAP");
      return relay_failure_reply(FetchFailure::BadResponse);
    }
  }
  auto fetched = context->fetcher->fetch_crl(ask->url, timeout);
  // Recording comes before the next line moves the body away; a failed fetch is not recorded.
  if (fetched && context->crl_cache) context->crl_cache->record(ask->url, *fetched, context->now_unix);
  return outcome_reply(std::move(fetched));
}

}  // namespace dravik_zozo_derez::verify_child
