/*
 * Judges a signing certificate before it is used and reports the result as a GateOutcome.
 * presign_gate_check gathers the trusted roots and an HTTP client on a blocking worker and runs
 * presign_chain_check there, which evaluates the chain, collects revocation data and turns both
 * into one status. When that status is Unverifiable, a second blocking step probes the API origin,
 * so that the outcome also tells whether the network could be reached. An environment variable
 * skips both steps and marks the outcome as disabled.
 */
#include "sign/presign_gate.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "auth/session_manager.h"
#include "logging/log.h"
#include "pades/revocation_fetch.h"
#include "runtime/runtime.h"
#include "services/test_endpoints.h"
#include "trust/anchors.h"
#include "trust/chain.h"
#include "trust/revocation.h"
#include "trust_store/extra_roots.h"

namespace dravik_zozo_derez::sign {
namespace {

namespace core = dravik_qes_core;
using core::x509::Der;

// Applies to each wait, so two addresses that do not answer take about 6 seconds, not counting the
// name lookup.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kMaxProbeAddresses = 2;

// Certificates that do not parse are dropped, so the result can be shorter than the path or empty.
std::vector<core::x509::ParsedCert> parse_path(const std::vector<Der>& path) {
  std::vector<core::x509::ParsedCert> out;
  for (const Der& der : path) {
    if (auto c = core::x509::parse_certificate(der)) out.push_back(std::move(*c));
  }
  return out;
}

// The certificate and its issuer among the card's certificates, when the chain reached no trusted root and so
// ended at the certificate itself: revocation data about it can then still be read and authenticated, so that a
// revoked or held certificate is refused as such whatever its chain.
std::vector<Der> revocation_path(const core::x509::ParsedCert& cert, const Der& cert_der, const std::vector<Der>& chain_path,
                                 const std::vector<Der>& pool) {
  if (chain_path.size() >= 2) return chain_path;
  for (const Der& der : pool) {
    auto issuer = core::x509::parse_certificate(der);
    // X509_check_issued compares names and extensions but not the signature, so the signature is
    // verified with the candidate's key below. The first candidate that passes both is taken.
    if (!issuer || X509_check_issued(issuer->get(), cert.get()) != X509_V_OK) continue;
    // Borrowed from the certificate, so it is not freed here and is valid only while issuer lives.
    EVP_PKEY* key = X509_get0_pubkey(issuer->get());
    if (key != nullptr && X509_verify(cert.get(), key) == 1) return {cert_der, der};
  }
  return {cert_der};
}

bool is_revoked(core::trust::RevocationOutcome o) {
  return o == core::trust::RevocationOutcome::RevokedBeforePoe || o == core::trust::RevocationOutcome::RevokedAfterPoe;
}

// One connection attempt with a bounded wait; the socket is closed whatever happens.
bool connect_within(const addrinfo* ai) {
  // Non-blocking, so that connect returns at once and poll sets the limit on the wait.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    // A signal restarts the wait with the full timeout.
    do {
      n = ::poll(&p, 1, kConnectTimeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      // A writable socket means the attempt has ended, not that it succeeded; SO_ERROR holds the
      // result, for example a refused connection.
      int err = 0;
      socklen_t len = sizeof(err);
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string_view gate_status_code(GateStatus status) {
  switch (status) {
    case GateStatus::Verified: return "";
    case GateStatus::Expired: return "EXPIRED";
    case GateStatus::NotYetValid: return "NOT_YET_VALID";
    case GateStatus::Revoked: return "REVOKED";
    case GateStatus::Suspended: return "SUSPENDED";
    case GateStatus::Untrusted: return "UNTRUSTED";
    case GateStatus::Unverifiable: return "UNVERIFIABLE";
    case GateStatus::Malformed: return "MALFORMED";
  }
  // Reached by a value outside the listed ones, which is reported as unverifiable and not as the
  // empty code of Verified.
  return "UNVERIFIABLE";
}

GateStatus gate_status(const GateOutcome& outcome) {
  // 7 must stay the highest GateStatus value: a new status needs a new bound, or it would read as
  // Unverifiable.
  return outcome.cert_status <= 7 ? static_cast<GateStatus>(outcome.cert_status) : GateStatus::Unverifiable;
}

ChainVerdict presign_chain_check(const std::vector<std::uint8_t>& cert_der, const std::vector<Der>& pool,
                                 const std::vector<Der>& trust, const std::vector<Der>& extra_roots,
                                 const std::vector<Der>& builtin_anchors, std::int64_t at,
                                 const core::net::HttpClient& fetcher, core::lta::DocumentHosts hosts) {
  auto cert = core::x509::parse_certificate(cert_der);
  if (!cert) return {GateStatus::Malformed, false, false};

  auto chain = core::trust::chain::evaluate(cert->get(), pool, trust, at, false);
  const std::vector<Der> path = revocation_path(*cert, cert_der, chain.path, pool);
  auto parsed = parse_path(path);
  // Gives the collector at least the signing certificate. cert may be moved from here and must not
  // be used further down.
  if (parsed.empty()) parsed.push_back(std::move(*cert));
  core::pades::RevocationMaterial material =
      core::pades::revocation_collect(parsed, core::lta::document_client_for(fetcher, hosts));

  auto strict = core::trust::check_revocation(path, material.crls, material.ocsp_responses, at, false);

  using core::trust::RevocationOutcome;
  // The order of these returns sets which problem is reported: a certificate that is both revoked
  // and expired gives Revoked, and one that is expired and untrusted gives Expired.
  if (is_revoked(strict.outcome)) return {GateStatus::Revoked, false, false};
  if (strict.outcome == RevocationOutcome::OnHold) return {GateStatus::Suspended, false, false};
  switch (chain.leaf_validity) {
    case core::trust::chain::LeafValidity::NotYetValid: return {GateStatus::NotYetValid, false, false};
    case core::trust::chain::LeafValidity::Expired: return {GateStatus::Expired, false, false};
    case core::trust::chain::LeafValidity::Valid: break;
  }
  if (!chain.trusted) return {GateStatus::Untrusted, false, false};

  ChainVerdict verdict;
  if (strict.outcome == RevocationOutcome::Good) {
    verdict = {GateStatus::Verified, false, false};
  } else {
    // A second reading of the material already collected, without another fetch. If it is accepted
    // now, the verdict is Verified with its second field set, which becomes
    // stale_revocation_evidence in the outcome.
    auto lenient = core::trust::check_revocation(path, material.crls, material.ocsp_responses, at, true);
    if (lenient.outcome != RevocationOutcome::Good) return {GateStatus::Unverifiable, false, false};
    core::logging::warn("dravik_qes_core::presign", "presign: {} — signing permitted",
                        "PRESIGN_REVOCATION_EVIDENCE_NOT_FRESH");
    verdict = {GateStatus::Verified, true, false};
  }
  // Without extra roots the chain cannot rest on an added one, so the extra evaluation is skipped.
  if (!extra_roots.empty()) {
    verdict.added_root = core::trust::evaluate_cert_chain(cert_der, pool, builtin_anchors, extra_roots, at) == 1;
  }
  return verdict;
}

std::optional<OriginHost> origin_host(std::string_view origin) {
  OriginHost out;
  std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string scheme(origin.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http") out.port = 80;
  else if (scheme != "https") return std::nullopt;
  std::string_view rest = origin.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User information before the host is refused, not skipped.
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = rest;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    // Without a colon the whole rest is the host and the port part stays empty.
    std::size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
  }
  if (!rest.empty()) {
    std::string_view digits = rest.substr(1);
    // Five digits keep the value at 99999 or less, so it cannot overflow before the range test.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  return out;
}

bool api_reachability_probe(std::string_view origin) {
  auto where = origin_host(origin);
  if (!where) return false;
  // Asks for IPv4 and IPv6 stream addresses alike; the loop below tries the first two in the order
  // given and stops at the first that connects.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(where->port);
  if (::getaddrinfo(where->host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
  bool reached = false;
  int tried = 0;
  for (const addrinfo* ai = list; ai && tried < kMaxProbeAddresses && !reached; ai = ai->ai_next, ++tried) {
    reached = connect_within(ai);
  }
  ::freeaddrinfo(list);
  return reached;
}

// The presence of the variable counts, not its value, so an empty one or "0" disables the gate
// too.
bool presign_gate_disabled() { return std::getenv(kDisableGateEnv) != nullptr; }

asio::awaitable<GateOutcome> presign_gate_check(runtime::Runtime& rt, GateInput input, std::string api_origin) {
  GateOutcome outcome;
  outcome.network = static_cast<std::uint8_t>(Reachability::NotChecked);
  if (presign_gate_disabled()) {
    core::logging::warn(kGateLogTarget,
                        "PRE-SIGN CERTIFICATE GATE DISABLED via DRAVIK_DISABLE_PRESIGN_GATE —              chain/"
                        "revocation NOT verified; the user will be asked to confirm before              any "
                        "signature is produced.");
    outcome.gate_disabled = true;
    outcome.cert_status = static_cast<std::uint8_t>(GateStatus::Verified);
    co_return outcome;
  }

  // Must come before api_origin is moved into the probe further down.
  const core::lta::DocumentHosts hosts = app::fetch_hosts_for(api_origin);
  // The lambda owns its input because it runs on a worker while this coroutine is suspended.
  auto check = [input = std::move(input), hosts]() -> ChainVerdict {
    std::vector<Der> builtin = core::trust::embedded_tr_roots();
    for (Der& d : core::trust::embedded_intl_roots_1()) builtin.push_back(std::move(d));
    std::vector<Der> extra = trust_store::approved_extra_root_ders();
    // The built-in roots are also kept apart from the merged list, so that presign_chain_check can
    // tell whether an added root was needed.
    std::vector<Der> trust = builtin;
    trust.insert(trust.end(), extra.begin(), extra.end());
    auto client = auth::SessionManager::blocking_http_client();
    if (!client) {
      core::logging::warn(kGateLogTarget, "presign gate: revocation fetcher init failed: {}", client.error());
      return {GateStatus::Unverifiable, false, false};
    }
    return presign_chain_check(input.cert_der, input.token_certs, trust, extra, builtin, input.at, *client, hosts);
  };
  auto verdict = co_await runtime::spawn_blocking(rt, std::move(check));
  // A blocking task that itself fails counts as Unverifiable and so leads to the probe as well.
  ChainVerdict v = verdict ? *verdict : ChainVerdict{GateStatus::Unverifiable, false, false};
  outcome.cert_status = static_cast<std::uint8_t>(v.status);
  outcome.stale_revocation_evidence = v.not_fresh;
  outcome.verified_through_added_root = v.added_root;

  if (v.status == GateStatus::Unverifiable) {
    auto probe = [origin = std::move(api_origin)] { return api_reachability_probe(origin); };
    auto reached = co_await runtime::spawn_blocking(rt, std::move(probe));
    // A probe task that fails is reported as Unreachable; for any other status, network stays
    // NotChecked.
    outcome.network = static_cast<std::uint8_t>(reached && *reached ? Reachability::Reachable : Reachability::Unreachable);
  }
  co_return outcome;
}

}  // namespace dravik_zozo_derez::sign
