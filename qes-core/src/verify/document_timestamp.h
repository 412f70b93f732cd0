// One PDF document timestamp judged into its own signature report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "verify/report.h"
#include "verify/timestamp_eval.h"

namespace dravik_qes_core::verify {

struct DocumentTimestampInput {
  std::span<const std::uint8_t> token;  // the /Contents value
  CoveredParts covered;                 // the /ByteRange bytes, in order
  // The digest of the covered bytes when the caller already made one (a running digest over the file): used
  // only when its algorithm is the token's imprint algorithm, else the covered bytes are hashed here.
  std::optional<std::pair<x509::DigestAlgId, x509::Der>> covered_digest;
};

struct DocumentTimestampResult {
  SignatureReport report;
  std::optional<std::int64_t> poe_unix;
};

// Whether a token of this status verifies and binds the bytes it covers, trusted or not.
bool timestamp_verifies_and_binds(TimestampStatus status);

// `extra_certs` are the document's DSS certificates; `now` serves only when genTime does not parse.
DocumentTimestampResult evaluate_document_timestamp(const DocumentTimestampInput& input,
                                                    const std::vector<x509::Der>& anchors,
                                                    const std::vector<x509::Der>& extra_certs, std::int64_t now);

}  // namespace dravik_qes_core::verify
