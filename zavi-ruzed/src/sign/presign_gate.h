// The pre-sign certificate gate: chain, validity and fresh revocation of the signer's certificate at the
// signing time, and the probe that tells an offline computer from an unreachable revocation service.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lta/document_fetch.h"
#include "net/http_client.h"
#include "sign/token_texts.h"
#include "x509/cert_readers.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::sign {

inline constexpr const char* kGateLogTarget = "dravik_zozo_derez::presign_gate";
inline constexpr const char* kDisableGateEnv = "DRAVIK_DISABLE_PRESIGN_GATE";

// In the numbering of GateOutcome::cert_status.
enum class GateStatus : std::uint8_t {
  Verified = 0,
  Expired = 1,
  NotYetValid = 2,
  Revoked = 3,
  Suspended = 4,
  Untrusted = 5,
  Unverifiable = 6,
  Malformed = 7,
};
// In the numbering of GateOutcome::network.
enum class Reachability : std::uint8_t { Unreachable = 0, Reachable = 1, NotChecked = 2 };

// "" for Verified, else "EXPIRED", "NOT_YET_VALID", "REVOKED", "SUSPENDED", "UNTRUSTED", "UNVERIFIABLE", "MALFORMED".
std::string_view gate_status_code(GateStatus status);
GateStatus gate_status(const GateOutcome& outcome);

struct GateInput {
  dravik_qes_core::x509::Der cert_der;
  std::vector<dravik_qes_core::x509::Der> token_certs;  // candidate intermediates, in listing order
  std::int64_t at = 0;                                 // signing time, Unix seconds
};

struct ChainVerdict {
  GateStatus status = GateStatus::Unverifiable;
  bool not_fresh = false;
  bool added_root = false;
  bool operator==(const ChainVerdict&) const = default;
};

// The blocking check: revocation first (revoked, on hold), then validity, then trust, then good evidence,
// then stale good evidence (not_fresh). added_root only for a verified certificate whose path ends in one
// of `extra_roots` that is not built in. Fetches through `fetcher` only after the certificate parsed, and only to
// the hosts `hosts` allows: the certificates come from the card or a signing server, so their addresses go to
// public hosts only, pinned to the vetted addresses, as the long-term stage's do.
ChainVerdict presign_chain_check(const dravik_qes_core::x509::Der& cert_der,
                                 const std::vector<dravik_qes_core::x509::Der>& pool,
                                 const std::vector<dravik_qes_core::x509::Der>& trust,
                                 const std::vector<dravik_qes_core::x509::Der>& extra_roots,
                                 const std::vector<dravik_qes_core::x509::Der>& builtin_anchors, std::int64_t at,
                                 const dravik_qes_core::net::HttpClient& fetcher,
                                 dravik_qes_core::lta::DocumentHosts hosts);

// Host and port of an origin ("https://host[:port][/...]"; 443 without a port, 80 for plain http); none
// when the origin names no host.
struct OriginHost {
  std::string host;
  std::uint16_t port = 443;
  bool operator==(const OriginHost&) const = default;
};
std::optional<OriginHost> origin_host(std::string_view origin);

// True when a TCP connection to the origin's host opens: at most two resolved addresses, 3 s each.
bool api_reachability_probe(std::string_view origin);

// Whether the environment switches the gate off (present with any value, empty included).
bool presign_gate_disabled();

// The gate: never fails. The check and the probe run on the blocking pool, one after the other.
asio::awaitable<GateOutcome> presign_gate_check(runtime::Runtime& rt, GateInput input, std::string api_origin);

}  // namespace dravik_zozo_derez::sign
