// The revocation status of a signer certificate and of the intermediate certificates of its chain, as the
// verification of one signature asks for it: established from the embedded material (the validation
// material's CRLs and OCSP responses), with the place where an online query joins in when an online context
// is installed on the thread. Until the query handles exist, an installed context gives the embedded answer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trust/revocation.h"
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
  RevocationEntry entry;
  trust::RevocationCheck embedded;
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
  bool established_online() const;
};

// The revocation status named as the report writes it.
RevocationStatus revocation_status_of(trust::RevocationOutcome outcome);
// A revocation check turned into the entry the note texts read, with the certificate's common name.
RevocationEntry revocation_entry_of(const trust::RevocationCheck& check, const x509::Der& cert_der);

// Never fails: a failed chain or an empty path gives NOT_CHECKED with source NONE.
SignerRevocation online_revocation_check(const ChainResult& chain, const std::vector<x509::Der>& crls,
                                         const std::vector<x509::Der>& ocsps, std::int64_t time);

// Never fails: a path of fewer than three certificates has no intermediate certificate and gives no entry.
ChainRevocation chain_revocation_check(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                       const std::vector<x509::Der>& ocsps, std::int64_t time);

}  // namespace dravik_qes_core::verify::online
