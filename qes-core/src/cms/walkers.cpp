/*
 * Splits raw CMS encodings into their parts without building a full parsed model. Each function
 * peels one nested element after another, checks the expected tags, and gives nothing as soon as a
 * required layer does not fit. The attribute lookup reuses the attribute splitter, and the hash
 * index comes out as owned byte lists. The octet finder keeps a position between calls and refers
 * to the caller's element list, which must outlive it.
 */
#include "cms/walkers.h"

#include <algorithm>
#include <array>

#include "asn1/oid_text.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::cms {

namespace walk = asn1::walk;

namespace {

std::optional<std::vector<std::vector<std::uint8_t>>> octet_list(const DerElement& list) {
  if (list.tag != 0x30) return std::nullopt;
  auto items = walk::der_elements(list.content);
  if (!items) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(items->size());
  for (const DerElement& item : *items) {
    // One item of another type rejects the whole list, so a caller never gets a list with entries
    // silently left out.
    if (item.tag != 0x04) return std::nullopt;
    out.emplace_back(item.content.begin(), item.content.end());
  }
  return out;
}

}  // namespace

std::optional<std::vector<DerElement>> cms_signed_data_content(View content_info) {
  auto ci = walk::der_take_tlv(content_info);
  if (!ci || ci->first.tag != 0x30) return std::nullopt;
  auto type = walk::der_take_tlv(ci->first.content);
  if (!type || type->first.tag != 0x06) return std::nullopt;
  // Each take returns the element and the remaining bytes; the type is read from the content, and
  // the [0] wrapper from what follows the type.
  auto wrapper = walk::der_take_tlv(type->second);
  if (!wrapper || wrapper->first.tag != 0xA0) return std::nullopt;
  auto signed_data = walk::der_take_tlv(wrapper->first.content);
  if (!signed_data || signed_data->first.tag != 0x30) return std::nullopt;
  return walk::der_elements(signed_data->first.content);
}

std::optional<CmsAttribute> cms_attribute_values(View attribute) {
  auto seq = walk::der_take_tlv(attribute);
  if (!seq || seq->first.tag != 0x30) return std::nullopt;
  auto type = walk::der_take_tlv(seq->first.content);
  if (!type || type->first.tag != 0x06) return std::nullopt;
  auto set = walk::der_take_tlv(type->second);
  if (!set || set->first.tag != 0x31) return std::nullopt;
  auto values = walk::der_elements(set->first.content);
  if (!values) return std::nullopt;
  CmsAttribute out;
  out.attr_type = type->first.encoding;
  out.values.reserve(values->size());
  for (const DerElement& v : *values) out.values.push_back(v.encoding);
  return out;
}

std::optional<AtsHashIndex> cms_ats_hash_index(View value) {
  auto seq = walk::der_take_tlv(value);
  if (!seq || seq->first.tag != 0x30) return std::nullopt;
  auto parts = walk::der_elements(seq->first.content);
  if (!parts) return std::nullopt;
  AtsHashIndex out;
  std::size_t first_list = 0;
  // The algorithm is optional: four children put the lists at positions 1, 2 and 3, while three
  // put them at 0, 1 and 2 and keep the SHA-256 default.
  if (parts->size() == 4) {
    auto alg = walk::der_take_tlv((*parts)[0].content);
    if (!alg || alg->first.tag != 0x06) return std::nullopt;
    auto oid = asn1::oid_of_element(alg->first.encoding.data(), alg->first.encoding.size());
    if (!oid) return std::nullopt;
    out.digest = x509::digest_alg_of_oid(*oid);
    // An algorithm that is named but unknown is refused; falling back to the default would compare
    // hashes of different kinds.
    if (out.digest == x509::DigestAlgId::None) return std::nullopt;
    first_list = 1;
  } else if (parts->size() != 3) {
    return std::nullopt;
  }
  auto certs = octet_list((*parts)[first_list]);
  auto crls = octet_list((*parts)[first_list + 1]);
  auto attrs = octet_list((*parts)[first_list + 2]);
  if (!certs || !crls || !attrs) return std::nullopt;
  out.certificates_hash_index = std::move(*certs);
  out.crls_hash_index = std::move(*crls);
  out.unsigned_attrs_hash_index = std::move(*attrs);
  return out;
}

std::optional<View> der_find_by_tag(const std::vector<View>& raw_attributes) {
  // OBJECT IDENTIFIER 0.4.0.19122.1.5 (id-aa-ATSHashIndex-v3), tag and length included.
  static constexpr std::array<std::uint8_t, 9> kAtsHashIndexV3 = {0x06, 0x07, 0x04, 0x00, 0x81,
                                                                 0x95, 0x32, 0x01, 0x05};
  for (const View& raw : raw_attributes) {
    auto attr = cms_attribute_values(raw);
    if (!attr || attr->values.empty()) continue;
    if (std::ranges::equal(attr->attr_type, kAtsHashIndexV3)) return attr->values.front();
  }
  return std::nullopt;
}

std::optional<std::vector<DerElement>> OctetsFinder::der_find_octets(View value) {
  while (next_ < elements_.size()) {
    // The position moves on before any check, so an element that does not split is not met again.
    // With the value only in the second of three elements, the first call leaves the position at 2
    // and the next call looks at the third alone. After a call finds nothing, the walk is used up
    // and later calls find nothing too.
    const View element = elements_[next_++];
    auto outer = walk::der_take_tlv(element);
    if (!outer) continue;
    auto children = walk::der_elements(outer->first.content);
    if (!children) continue;
    for (const DerElement& child : *children) {
      // Returning at the first equal child means that two equal children in one element count as a
      // single find.
      if (child.tag == 0x04 && std::ranges::equal(child.content, value)) return children;
    }
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::cms
