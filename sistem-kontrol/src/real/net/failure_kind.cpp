/*
 * The kind comes from a lambda called on the spot, whose tests run in order of priority, and the
 * message text passes through unchanged.
 */
#include "real/net/failure_kind.h"

#include "text/lower_root.h"
#include "url/probe_policy.h"

namespace dravik_sistem_kontrol::real::net {

bool is_timeout_chain(std::span<const IoCause> causes) {
  for (IoCause c : causes) {
    if (c == IoCause::TimedOut || c == IoCause::WouldBlock) return true;
  }
  return false;
}

NetError classify_client_failure(const ClientFailure& failure) {
  using Kind = NetError::Kind;
  auto kind = [&] {
    if (failure.text.find(dravik_qes_core::url::kBlockedMarker) != std::string::npos) return Kind::Blocked;
    if (failure.resolve_failed) return Kind::Dns;
    // The words below are matched in lower case; the marker above is matched exactly.
    const std::string lower = dravik_qes_core::text::lower_root(failure.text);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // Tested before the time-outs, so "TLS handshake timed out" is Tls.
    if (has("certificate") || has("tls") || has("handshake")) return Kind::Tls;
    if (has("timed out")) return Kind::Timeout;
    if (has("timeout") || is_timeout_chain(failure.causes)) return Kind::Timeout;
    if (failure.connect_failed) return Kind::Connect;
    return Kind::Other;
  }();
  return NetError{kind, failure.text};
}

}  // namespace dravik_sistem_kontrol::real::net
