/*
 * Puts a timestamp token into a finished CMS signature by unwrapping it level by level and
 * rebuilding it from the inside out. The path runs from ContentInfo through [0] and SignedData to
 * the first SignerInfo, whose unsigned attributes gain one entry. DER lengths enclose their
 * content, so every level around the new attribute is encoded again, while untouched neighbours
 * are copied byte for byte. A structure that does not fit ends the work with a Cms error naming
 * the step, and the input is not modified.
 */
#include "pades/timestamp_embed.h"

#include <fmt/format.h>

#include "asn1/der.h"

namespace dravik_qes_core::pades {
namespace {

namespace der = asn1::der;

constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr std::string_view kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";

Bytes copy(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

PadesError fail(std::string_view step, std::string_view reason) { return PadesError::cms(fmt::format("{}: {}", step, reason)); }

}  // namespace

// Unsigned attributes lie outside what the signature covers, so adding one leaves the signature
// value valid as long as the signed attributes keep their exact bytes.
std::expected<Bytes, PadesError> add_signature_timestamp(std::span<const std::uint8_t> cms,
                                                         std::span<const std::uint8_t> token) {
  // 1-2: ContentInfo { contentType, [0] EXPLICIT content }.
  auto ci = der::whole_element(cms, 0x30);
  if (!ci) return std::unexpected(fail("ContentInfo parse", "not one DER SEQUENCE"));
  auto ci_fields = der::split_elements(ci->content);
  if (!ci_fields || ci_fields->size() != 2 || (*ci_fields)[0].tag != 0x06 || (*ci_fields)[1].tag != 0xA0) {
    return std::unexpected(fail("ContentInfo parse", "expected contentType and [0] content"));
  }
  // Both sides are complete OID elements, tag and length included, so no decoding to dotted text
  // is needed.
  if (copy((*ci_fields)[0].whole) != der::oid(kSignedDataOid)) {
    return std::unexpected(PadesError::cms("not a SignedData ContentInfo"));
  }
  // 3: the SignedData inside [0].
  auto sd = der::whole_element((*ci_fields)[1].content, 0x30);
  if (!sd) return std::unexpected(fail("content to der", "[0] does not hold exactly one SEQUENCE"));
  auto sd_fields = der::split_elements(sd->content);
  // Optional certificates and CRLs may sit between encapContentInfo and signerInfos, so
  // signerInfos is taken as the last element, not the fourth. With certificates present it is the
  // fifth.
  if (!sd_fields || sd_fields->size() < 4 || sd_fields->back().tag != 0x31) {
    return std::unexpected(fail("SignedData parse", "expected version, digestAlgorithms, encapContentInfo and signerInfos"));
  }
  // 4: the token, one complete DER element.
  auto tok = der::whole_element(token, 0x30);
  if (!tok) return std::unexpected(fail("timestamp token parse", "not one complete DER SEQUENCE"));
  // 5: the attribute.
  auto value_set = der::set_of({copy(token)});
  if (!value_set) return std::unexpected(fail("ts attr value set", "duplicate value"));
  Bytes attribute = der::sequence({der::oid(kSignatureTimeStampOid), *value_set});
  // 6: the SignerInfos.
  auto infos = der::split_elements(sd_fields->back().content);
  if (!infos) return std::unexpected(fail("SignedData parse", "signerInfos do not read"));
  if (infos->empty()) return std::unexpected(PadesError::cms("no SignerInfo to timestamp"));
  // 7: the first SignerInfo gets the attribute among its unsigned attributes.
  const der::Tlv& first = infos->front();
  // A wrong tag and unreadable content both end as an empty optional and share the error below.
  auto si_fields = first.tag == 0x30 ? der::split_elements(first.content) : std::nullopt;
  if (!si_fields || si_fields->empty()) return std::unexpected(fail("SignedData parse", "SignerInfo does not read"));
  std::vector<Bytes> unsigned_attrs;
  std::size_t kept = si_fields->size();
  // The optional [1] unsignedAttrs is the last field when present. A SignerInfo of seven fields
  // ending in it keeps six, and one of six fields without it also keeps six.
  if (si_fields->back().tag == 0xA1) {
    auto existing = der::split_elements(si_fields->back().content);
    if (!existing) return std::unexpected(fail("SignedData parse", "unsignedAttrs do not read"));
    // Existing attributes stay, so an earlier timestamp with a different token remains beside the
    // new one as a separate attribute.
    for (const der::Tlv& a : *existing) unsigned_attrs.push_back(copy(a.whole));
    kept -= 1;
  }
  unsigned_attrs.push_back(std::move(attribute));
  auto attr_set = der::set_of(std::move(unsigned_attrs));
  if (!attr_set) return std::unexpected(fail("unsigned attrs set", "an equal attribute is already present"));
  Bytes si_content;
  for (std::size_t i = 0; i < kept; ++i) si_content.insert(si_content.end(), (*si_fields)[i].whole.begin(), (*si_fields)[i].whole.end());
  // [1] IMPLICIT SET OF: the set's content under the context tag.
  auto set_el = der::whole_element(*attr_set, 0x31);
  // Only the tag changes from 0x31 to 0xA1; the attributes keep the DER order that set_of gave
  // them.
  Bytes unsigned_el = der::tlv(0xA1, copy(set_el->content));
  si_content.insert(si_content.end(), unsigned_el.begin(), unsigned_el.end());
  // 8: the signerInfos SET in DER order.
  std::vector<Bytes> new_infos;
  // The first SignerInfo has grown, so it needs a new header and its place in the DER order may
  // change.
  new_infos.push_back(der::tlv(0x30, si_content));
  for (std::size_t i = 1; i < infos->size(); ++i) new_infos.push_back(copy((*infos)[i].whole));
  auto infos_set = der::set_of(std::move(new_infos));
  if (!infos_set) return std::unexpected(fail("signer infos set", "two equal SignerInfos"));
  // 9: SignedData, [0] and ContentInfo around it.
  Bytes sd_content;
  // Everything before signerInfos is copied; writing the bound as i + 1 leaves out the last
  // element, which is replaced below.
  for (std::size_t i = 0; i + 1 < sd_fields->size(); ++i) {
    sd_content.insert(sd_content.end(), (*sd_fields)[i].whole.begin(), (*sd_fields)[i].whole.end());
  }
  sd_content.insert(sd_content.end(), infos_set->begin(), infos_set->end());
  Bytes signed_data = der::tlv(0x30, sd_content);
  return der::sequence({copy((*ci_fields)[0].whole), der::tlv(0xA0, signed_data)});
}

}  // namespace dravik_qes_core::pades
