// Judging RFC 3161 timestamp tokens: imprint, the token's own signature, the authority's chain to an anchor,
// the status of one token, the choice of the token a signature reports, and the final timestamp notes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trust/anchors.h"
#include "verify/notes.h"
#include "verify/report.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::verify {

using CoveredParts = std::span<const std::span<const std::uint8_t>>;

// The digest of the concatenated parts, streamed; nothing for an unsupported algorithm.
std::optional<x509::Der> digest_covered(x509::DigestAlgId id, CoveredParts parts);

// The imprint algorithm as a digest identifier; DigestAlgId::None when unreadable or not SHA-256/384/512.
x509::DigestAlgId timestamp_hash_alg(std::span<const std::uint8_t> token);

struct ImprintFlags {
  bool algorithm_supported = false;
  bool binds = false;
};
// The covered bytes are the concatenation of `parts` (a PDF's two byte ranges), digested without a copy.
ImprintFlags timestamp_imprint_alg(std::span<const std::uint8_t> token, CoveredParts parts);
ImprintFlags timestamp_imprint_alg(std::span<const std::uint8_t> token, std::span<const std::uint8_t> covered);
// From a digest of the covered bytes made by the caller with timestamp_hash_alg's algorithm (nothing when that
// algorithm is not supported).
ImprintFlags timestamp_imprint_of_digest(std::span<const std::uint8_t> token, const std::optional<x509::Der>& digest);

// The authority's anchor when its certificate carries id-kp-timeStamping, chains (timestamp mode) from the
// token's certificates and the extra ones to an anchor at `time`, and is itself valid at `time`.
std::optional<trust::TrustAnchorRef> tsa_chain_anchor(std::span<const std::uint8_t> tsa_cert,
                                                      std::span<const std::uint8_t> token,
                                                      const std::vector<x509::Der>& anchors,
                                                      const std::vector<x509::Der>& extra_certs, std::int64_t time);

struct TimestampEvaluation {
  TimestampInfo info;  // tsa_revocation_confirmed stays false here
  std::optional<std::string> tsa_cn;
  std::optional<std::string> tsa_issuer_cn;
};

// `now` is the verification time, used for the chain when genTime does not parse.
TimestampEvaluation evaluate_timestamp_token(std::span<const std::uint8_t> token, ImprintFlags flags,
                                             const std::vector<x509::Der>& anchors,
                                             const std::vector<x509::Der>& extra_certs, std::int64_t now);
// For callers that digested the covered data with timestamp_hash_alg's algorithm themselves.
TimestampEvaluation timestamp_binds_value(std::span<const std::uint8_t> token,
                                          const std::optional<x509::Der>& digest,
                                          const std::vector<x509::Der>& anchors,
                                          const std::vector<x509::Der>& extra_certs, std::int64_t now);
// Sound token signature and a trusted authority at genTime (or `now`); the imprint is not looked at.
bool evaluate_signature_timestamp(std::span<const std::uint8_t> token, const std::vector<x509::Der>& anchors,
                                  const std::vector<x509::Der>& extra_certs, std::int64_t now);

// Every signatureTimeStampToken value of SignerInfo `index`, re-encoded, in attribute and value order.
std::vector<x509::Der> signer_timestamp_tokens(std::span<const std::uint8_t> cms, std::size_t index);

// The index of the timestamp a signature reports; none for an empty list.
std::optional<std::size_t> select_reported_timestamp(const std::vector<TimestampInfo>& timestamps);

// The per-signature working result as it reaches the timestamp notes.
struct TimestampOutcomeInput {
  VerdictTr verdict = VerdictTr::Dogrulanamadi;
  SubIndication sub_indication = SubIndication::None;
  Note note;
  RevocationStatus signer_revocation = RevocationStatus::NotChecked;
  bool suspended_after_signing = false;
  bool revocation_limited = false;       // lowers FULL to REVOCATION_UNCHECKED
  bool intermediates_unchecked = false;  // the intermediate certificates' revocation was not established
  bool intermediates_no_answer = false;  // ... because the publishing server gave no answer
  bool online_query_made = false;
};
struct TimestampOutcome {
  VerdictTr verdict = VerdictTr::Dogrulanamadi;
  Indication indication = Indication::Indeterminate;
  SubIndication sub_indication = SubIndication::None;
  Assurance assurance = Assurance::NotPassing;
  Note note;
};
TimestampOutcome timestamp_outcome_text(const TimestampOutcomeInput& in, const std::optional<TimestampInfo>& reported,
                                        bool has_poe);

}  // namespace dravik_qes_core::verify
