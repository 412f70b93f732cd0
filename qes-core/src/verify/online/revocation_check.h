// The revocation status of a signer certificate and of the intermediate certificates of its chain, as the
// verification of one signature asks for it: established from the embedded material (the validation
// material's CRLs and OCSP responses) and, when an online context is installed on the thread and the
// embedded material leaves the signer undecided, from the certificate authority's own answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "trust/revocation.h"
#include "verify/online/cert_key.h"
#include "verify/online/online_cache.h"
#include "verify/notes.h"
#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::online {

// What the chain step found, as far as the revocation checks read it.
struct ChainResult {
  const std::vector<x509::Der>& path;  // signer first, anchor last
  bool failed = false;
  bool signer_in_validity = false;
};

// The signer's revocation result: its entry, the leading revocation block of the report and the raw embedded
// check (its ignored-item counts and the suspension after the proof time).
struct SignerRevocation {
  RevocationEntry entry;             // from the final check: the online one when it answered
  trust::RevocationCheck embedded;   // the embedded material alone
  RevocationStatus embedded_status = RevocationStatus::NotChecked;
  bool online_answered = false;
  // Revoked after the reference time, with an invalidity date at or before it (or one that cannot be read):
  // the key may have been untrustworthy already when the signature was made.
  bool key_untrusted_before = false;
  RevocationSource source = RevocationSource::None;
  std::optional<std::int64_t> checked_at;
  std::optional<std::int64_t> response_at;
  std::optional<RevocationUncheckedReason> unchecked_reason;
  bool online_eligible = false;
  bool ca_online_eligible = false;
  bool tsa_online_eligible = false;
  bool revocation_time_conflict = false;
  bool qualified = false;
  bool queried_online = false;
};

// One entry per intermediate certificate (path positions 1 .. size-2, in order), and which of them were
// resolved by an online query (same positions).
struct ChainRevocation {
  std::vector<RevocationEntry> entries;
  std::vector<bool> resolved_online;
  // An online query for an intermediate certificate failed in a way worth telling (no response, an
  // unverified, stale or unknown answer).
  bool ca_query_failed = false;
  bool established_online() const;
};

// What the signer's check found, as the intermediate step needs it; without it the step stays offline.
struct ChainOnlineGate {
  bool chain_failed = true;
  bool signer_in_validity = false;
  RevocationStatus signer_status = RevocationStatus::NotChecked;
  bool force = false;  // query even when the signer is revoked before the reference time
};

// The revocation status named as the report writes it.
RevocationStatus revocation_status_of(trust::RevocationOutcome outcome);
// A revocation check turned into the entry the note texts read, with the certificate's common name.
RevocationEntry revocation_entry_of(const trust::RevocationCheck& check, const x509::Der& cert_der);

// Never fails: a failed chain or an empty path gives NOT_CHECKED with source NONE. With an online context
// an eligible signer (chain sound, within its validity, undecided by the embedded material) is queried;
// every failure of the query is a reason in the result, never a failure of the verification.
// `pool` lets the embedded material's indirect CRLs be judged through their issuers' own paths.
SignerRevocation online_revocation_check(const ChainResult& chain, const std::vector<x509::Der>& crls,
                                         const std::vector<x509::Der>& ocsps, std::int64_t time,
                                         const trust::RevocationPool& pool = {});

// Never fails: a path of fewer than three certificates has no intermediate certificate and gives no entry.
// With a gate, an installed context whose `check_intermediates` is on, a sound chain and a signer that is
// good or revoked after the reference time (or `force`), the first two undecided intermediates are queried.
ChainRevocation chain_revocation_check(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                       const std::vector<x509::Der>& ocsps, std::int64_t time,
                                       std::optional<ChainOnlineGate> gate = std::nullopt,
                                       const trust::RevocationPool& pool = {});

// Services of the CA and timestamp-authority checks. `path` starts with the certificate, its issuer next.
struct OnlineContext;
// A remembered failure for the certificate ends at once; otherwise CRLs then OCSP, and a reason is remembered.
std::expected<FetchedMaterial, RevocationUncheckedReason> online_check_cert(
    OnlineContext& context, const std::vector<x509::Der>& path, std::int64_t time,
    std::chrono::steady_clock::time_point deadline);
// Nothing for TIME_LIMIT and CANCELLED, nor once the deadline or the budget is exhausted.
void online_failure_record(OnlineContext& context, const CertKey& key, RevocationUncheckedReason reason,
                           std::chrono::steady_clock::time_point deadline);
// Chain certificate n (n at most 2) is undecided, parses and is within its validity at `time`.
bool chain_cert_valid_at(const std::vector<x509::Der>& path, const std::vector<RevocationEntry>& results,
                         std::size_t n, std::int64_t time);

}  // namespace dravik_qes_core::verify::online
