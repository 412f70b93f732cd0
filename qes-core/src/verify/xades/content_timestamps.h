// The data-object (content) timestamps a XAdES signature carries in its signed properties: each token with the
// digest of the data it covers, computed in the token's own imprint algorithm and shared between tokens that
// cover the same data the same way; and the proof of existence they give once the signer's certificate is found
// revoked. Every count is bounded, and an Include that could name data outside the signature covers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "verify/lt_level.h"
#include "verify/proof_summary.h"
#include "verify/xades/scope.h"

namespace dravik_qes_core::verify::xades {

inline constexpr std::size_t kMaxDataObjectTimestamps = 8;
inline constexpr std::size_t kMaxIncludes = 8;

struct DataObjectTimestamp {
  x509::Der token;
  std::optional<x509::Der> covered_digest;  // none when the covered data cannot be computed
};

// What a token covers, hashed one way: the imprint algorithm (0 SHA-256, 1 SHA-384, 2 SHA-512), the canonical
// form, and all references (no ids) or the listed ones in order.
struct TimestampDigestKey {
  std::uint8_t hash = 0;
  bool exclusive = false;
  std::optional<std::vector<std::string>> ids;
  bool operator==(const TimestampDigestKey&) const = default;
};

// One per signature; a result of none is kept too, so a failing selection is not tried again.
struct TimestampDigestCache {
  std::vector<TimestampDigestKey> keys;
  std::vector<std::optional<x509::Der>> results;
  std::size_t computed = 0;  // how many digests were actually worked out
};

// What decides whether a token's authority validates; passed on unchanged.
struct ContentTimestampTrust {
  const std::vector<x509::Der>& anchors;
  const std::vector<x509::Der>& certificates;
  std::int64_t now = 0;
};

// The timestamp elements among `children` (of a SignedDataObjectProperties whose path from the root, itself
// included, is `parents`) that are in an ETSI namespace; only the first eight so named are looked at.
std::vector<const XmlElement*> data_object_timestamp_elements(std::span<const XmlElement* const> children,
                                                              std::span<const XmlElement* const> parents);

struct IncludeCursor {
  std::vector<const XmlElement*> includes;
  std::size_t next = 0;
  bool failed = false;
};
// The id the next Include names; none at the end, or when the Include is unusable (then `failed` is set).
std::optional<std::string> next_include_id(IncludeCursor& cursor, std::span<const XmlElement* const> parents);

struct DataObjectTimestampCursor {
  std::vector<const XmlElement*> elements;  // from data_object_timestamp_elements
  tree::ElementPath parents;                // root down to the SignedDataObjectProperties, included
  std::size_t next = 0;
};
// The next element with one usable EncapsulatedTimeStamp, with the digest of what it covers; none at the end.
std::optional<DataObjectTimestamp> next_data_object_timestamp(DataObjectTimestampCursor& cursor,
                                                              const SignatureScope& scope,
                                                              const ContentTimestampTrust& trust,
                                                              TimestampDigestCache& cache);

// The signature's signed content timestamps as proof of existence; none when the signed properties that should
// hold them cannot be tied to the signature.
std::optional<TimestampProofSummary> content_timestamp_evidence(const SignatureScope& scope,
                                                                const std::vector<x509::Der>& anchors,
                                                                const SignerEvidence& pools, std::int64_t now);

}  // namespace dravik_qes_core::verify::xades
