// Raw CMS walkers: the top-level elements of a SignedData, the parts of one Attribute, the archive-timestamp
// hash index, and the lookups over raw attributes and elements that the archive-timestamp check uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "asn1/der_walk.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::cms {

using asn1::walk::DerElement;
using View = asn1::walk::View;

// The elements of the SignedData inside a ContentInfo (version, digestAlgorithms, encapContentInfo,
// [0] certificates, [1] crls, signerInfos as stored); the contentType is not compared.
std::optional<std::vector<DerElement>> cms_signed_data_content(View content_info);

struct CmsAttribute {
  View attr_type;             // the whole OBJECT IDENTIFIER element
  std::vector<View> values;   // the whole encoding of each value, in stored order
};
std::optional<CmsAttribute> cms_attribute_values(View attribute);

// ATSHashIndexV3 (ETSI EN 319 122-1).
struct AtsHashIndex {
  x509::DigestAlgId digest = x509::DigestAlgId::Sha256;
  std::vector<std::vector<std::uint8_t>> certificates_hash_index;
  std::vector<std::vector<std::uint8_t>> crls_hash_index;
  std::vector<std::vector<std::uint8_t>> unsigned_attrs_hash_index;
};
std::optional<AtsHashIndex> cms_ats_hash_index(View value);
inline std::optional<AtsHashIndex> ats_hash_index_parse(View value) { return cms_ats_hash_index(value); }

// The whole encoding of the first value of the first ats-hash-index-v3 attribute (0.4.0.19122.1.5) that has
// a value, among raw Attribute encodings; attributes that do not split are passed over.
std::optional<View> der_find_by_tag(const std::vector<View>& raw_attributes);

// Walks raw constructed elements and stops at the one that has an OCTET STRING child equal to `value`,
// returning its children. `next` is where the walk starts and, on success, is left just after the element
// found, so a second call tells a value found once from one found twice.
class OctetsFinder {
 public:
  explicit OctetsFinder(const std::vector<View>& elements) : elements_(elements) {}
  std::optional<std::vector<DerElement>> der_find_octets(View value);

 private:
  const std::vector<View>& elements_;
  std::size_t next_ = 0;
};

}  // namespace dravik_qes_core::cms
