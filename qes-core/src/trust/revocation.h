// Revocation checking: was one certificate revoked, suspended or good at a proof-of-existence time, judged
// only from the OCSP responses and CRLs the caller hands in. No network, clock or store is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trust/revocation_evidence.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

enum class UncheckedHint : std::int8_t { Unverified = 0, NotCovering = 1, ResponderUnknown = 2, Unusable = 3 };
std::string_view unchecked_hint_name(UncheckedHint hint);

enum class RevocationSource : std::uint8_t { NONE = 0, EMBEDDED = 1, ONLINE = 2 };
std::string_view revocation_source_name(RevocationSource source);

enum class RevocationUncheckedReason : std::uint8_t {
  OFFLINE = 0,
  NO_RESPONSE = 1,
  HOST_NOT_ALLOWED = 2,
  NO_ENDPOINT = 3,
  CERT_EXPIRED = 4,
  UNVERIFIED_RESPONSE = 5,
  RESPONSE_NOT_COVERING = 6,
  RESPONSE_STALE = 7,
  CERT_UNKNOWN = 8,
  RESPONSE_UNUSABLE = 9,
  TIME_LIMIT = 10,
  CANCELLED = 11,
};
std::string_view revocation_unchecked_reason_name(RevocationUncheckedReason reason);
// How a caller translates the hint of an Unknown outcome; `cert_expired` chooses CERT_EXPIRED over
// RESPONSE_NOT_COVERING.
RevocationUncheckedReason unchecked_reason_for_hint(std::optional<UncheckedHint> hint, bool cert_expired);

struct RevocationCheck {
  std::optional<std::int64_t> earliest_revocation;
  std::optional<std::int64_t> latest_revocation;
  std::optional<std::int64_t> earliest_invalidity;
  std::optional<std::int64_t> evidence_at;
  std::uint64_t crl_uncounted = 0;
  std::uint64_t ocsp_uncounted = 0;
  bool suspended_after_poe = false;
  bool key_compromise = false;
  bool invalidity_unreadable = false;
  std::optional<UncheckedHint> unchecked_hint;
  RevocationOutcome outcome = RevocationOutcome::NotChecked;
};

// The certificates a road holds beyond the path under check (the signature's own, the document's store, the
// revocation values') and the anchors it trusts. The issuer of an indirect CRL that is not on the path is believed
// only through its own path through these to these anchors; without them its CRL is judged unauthenticated.
struct RevocationPool {
  const std::vector<x509::Der>* certificates = nullptr;
  const std::vector<x509::Der>* anchors = nullptr;
};

struct EvidenceSigners;

// The OCSP half on its own (path[0] the certificate, path[1] its issuer). `signers` (may be null) weighs a
// delegate's own status.
RevocationEvidence check_leaf_ocsp(const std::vector<x509::Der>& path, const std::vector<x509::Der>& ocsp_responses,
                                   std::int64_t poe, bool relaxed, const EvidenceSigners* signers = nullptr);

// Never fails: every problem becomes an outcome, a count or a log line. An OCSP delegate without the no-check
// extension is not believed when the same evidence shows it revoked or on hold when it answered.
RevocationCheck check_revocation(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                 const std::vector<x509::Der>& ocsp_responses, std::int64_t poe, bool relaxed,
                                 const RevocationPool& pool = {});

}  // namespace dravik_qes_core::trust
