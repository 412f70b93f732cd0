// A signer certificate evaluated the same way for every signature format: its class and warnings, its chain and
// trust at the proof-of-existence or validation time, the revocation of the signer and of the intermediate
// certificates with their notes, the sentences that follow every outcome, and the final classification.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <openssl/x509.h>

#include "trust/chain.h"
#include "verify/notes.h"
#include "verify/online/revocation_check.h"
#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

// The working result that the steps fill before the final classification.
struct SignerOutcome {
  Indication indication = Indication::TotalPassed;
  SubIndication sub = SubIndication::None;
  Note note;
  RevocationStatus signer_status = RevocationStatus::NotChecked;
  bool suspended_after = false;
  bool intermediates_unchecked = false;  // some intermediate entry is NOT_CHECKED, or UNKNOWN counted as such
  bool revocation_limited = false;       // the signer outcome's `qualified`
};

// The report's class and warnings from the signer certificate's QC statements.
void report_signer_class(SignatureReport& report, std::span<const std::uint8_t> signer_der);

struct SignerChain {
  trust::chain::ChainOutcome chain;
  bool leaf_valid = false;
  // The chain holds and the signer certificate was within its validity: revocation is evaluated.
  bool revocation_due() const { return !chain.code && leaf_valid; }
};

// The chain from the signer to the anchors at `time`. A chain that holds names the report's anchor; a failed chain
// or a signer certificate outside its validity decides the outcome's indication, sub-indication and note.
SignerChain evaluate_signer_chain(SignatureReport& report, SignerOutcome& outcome, const X509* signer,
                                  const std::vector<x509::Der>& pool, const std::vector<x509::Der>& anchors,
                                  std::int64_t time);

// The signer's revocation (embedded material, then online when allowed) once the chain held: the outcome's status,
// suspension and limitation, and the report's leading revocation block, `qualified` and `online_eligible`.
// `revocation_ignored` is the caller's: the formats count the unusable embedded items differently. `pool` holds the
// certificates the signature and its document carry and the anchors, through which an indirect CRL's issuer off
// the signer's path is judged (also for the intermediate certificates below).
online::SignerRevocation evaluate_signer_revocation(SignatureReport& report, SignerOutcome& outcome,
                                                    const std::vector<x509::Der>& path,
                                                    const std::vector<x509::Der>& crls,
                                                    const std::vector<x509::Der>& ocsps, std::int64_t time,
                                                    const trust::RevocationPool& pool);

struct IntermediateRevocation {
  online::ChainRevocation chain_rev;
  CaRevocationText ca_text;
  bool ca_bad = false;  // some intermediate entry is REVOKED, REVOKED_AFTER_POE or ON_HOLD
};

// The intermediate certificates' revocation after the signer's: `after_revocation` (the signature shown to be made
// after a signer's revocation) lets them be asked online too. Sets `ca_revocation`, `ca_online_eligible` and the
// outcome's intermediates flag.
IntermediateRevocation evaluate_intermediate_revocation(SignatureReport& report, SignerOutcome& outcome,
                                                        const std::vector<x509::Der>& path,
                                                        const std::vector<x509::Der>& crls,
                                                        const std::vector<x509::Der>& ocsps, std::int64_t time,
                                                        bool has_poe, bool after_revocation,
                                                        const trust::RevocationPool& pool);

// The signer's and the intermediates' revocation joined into the outcome's indication, sub-indication and note:
// the content timestamps' `summary` against a revoked signer, the proof kind (2, 1 or 0), the online answer, then
// the sentence that the intermediates were asked online (`ca_checked_online`, decided by the format) and the one
// for an intermediate revoked for key compromise after the proof time.
void revocation_outcome(SignatureReport& report, SignerOutcome& outcome, const online::SignerRevocation& signer_rev,
                        const IntermediateRevocation& cas, const std::optional<TimestampProofSummary>& summary,
                        std::int64_t time, std::uint8_t proof_kind, bool items_ignored, bool has_poe,
                        bool ca_checked_online);

// The sentences that follow every outcome of the chain and revocation steps: the timestamping authorities' after an
// outcome lacking a proof of existence, the rescued timestamp's, and the extended key usage's.
void signer_follow_up_notes(SignerOutcome& outcome, const TsaRevocationFlags& tsa_flags, bool rescued_token,
                            const std::vector<trust::chain::ChainWarning>& warnings);

// The final classification: the timestamp's effect on the working result gives the report's verdict fields, note,
// timestamp and revocation status.
void finish_signer_report(SignatureReport& report, const SignerOutcome& outcome,
                          const std::optional<TimestampInfo>& reported, bool has_poe);

}  // namespace dravik_qes_core::verify
