// Proof of existence for judging a current revocation answer: the times up to which a signature provably
// existed, from its trusted content timestamps whose authorities are not revoked, and the authorities that
// could still be asked online.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "verify/lt_level.h"
#include "verify/proof_summary.h"
#include "verify/timestamp_eval.h"

namespace dravik_qes_core::verify {

struct TimestampCandidate {
  x509::Der token;
  std::optional<x509::Der> digest;  // of the timestamped data, with the token's imprint algorithm
};

struct TimestampProof {
  std::optional<std::string> tsa_name;
  std::int64_t earliest = 0;
  std::int64_t gen_time = 0;
  bool online_checked = false;
};

TimestampProofSummary timestamp_proof_of_existence(const std::vector<TimestampCandidate>& candidates,
                                                   const SignerEvidence& pools, const std::vector<x509::Der>& extra_certs,
                                                   const std::vector<x509::Der>& anchors, std::int64_t now);

// The content timestamps of SignerInfo `index` over `signed_content` (the content digest reused when its
// algorithm is the token's); `trust_certs` decide whether a token is trusted enough to digest for.
TimestampProofSummary signer_timestamp_proof(bool run, std::span<const std::uint8_t> cms, std::size_t index,
                                             CoveredParts signed_content,
                                             const std::optional<std::pair<x509::DigestAlgId, x509::Der>>& content_digest,
                                             const std::vector<x509::Der>& anchors,
                                             const std::vector<x509::Der>& trust_certs, const SignerEvidence& pools,
                                             std::int64_t now);

// The certificates inside the first signature-timestamp token of the first signer; empty when unreadable.
std::vector<x509::Der> signature_timestamp_certificates(std::span<const std::uint8_t> cms);

}  // namespace dravik_qes_core::verify
