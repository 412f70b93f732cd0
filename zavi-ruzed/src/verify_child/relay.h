// The parent's relay for the fetch requests of an online verification child: it checks each FetchAsk,
// bounds its time, serves CRLs it already holds and hands the rest to the parent's fetcher. The answer is
// always one reply frame (a body, a failure code, or the cancel frame).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "verify/online/revocation_fetcher.h"
#include "verify_child/crl_cache.h"
#include "verify_child/relay_reply.h"

namespace dravik_zozo_derez::verify_child {

inline constexpr std::uint32_t kRelayRequestLimit = 256;
inline constexpr std::size_t kRelayAddressLimit = 2048;
inline constexpr std::chrono::milliseconds kRelayFetchCap{20000};
inline constexpr std::uint64_t kRelayBodyLimit = 20971520;  // 20 MiB
inline constexpr std::string_view kRelayLogTarget = "dravik_zozo_derez::verify_child";

// What one online run (or one online command) shares between its children and the relay.
struct RelayContext {
  std::optional<std::uint64_t> run_budget_ms;
  std::int64_t now_unix = 0;  // the parent's now, whole seconds since 1970
  bool crl_first = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::shared_ptr<dravik_qes_core::verify::online::RevocationFetcher> fetcher;
  // Shared with the cancel command; once set every later request is answered with the cancel frame.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CrlCache> crl_cache = std::make_shared<CrlCache>();
};

// One kind 10 payload. `request_number` counts the run's requests from 1, this one included; `remaining` is
// the run's time left (zero once its deadline passed). A null context answers HOST_NOT_ALLOWED. Never fails.
RelayReply verify_child_relay(RelayContext* context, std::string_view payload, std::uint32_t request_number,
                              std::chrono::milliseconds remaining);

// The reply for one failure: kind 5 with the code plus 1.
RelayReply relay_failure_reply(dravik_qes_core::verify::online::FetchFailure failure);

// True when `der` is exactly one DER OCSPRequest: a SEQUENCE that decodes whole and re-encodes to the same bytes.
bool is_der_ocsp_request(std::string_view der);

}  // namespace dravik_zozo_derez::verify_child
