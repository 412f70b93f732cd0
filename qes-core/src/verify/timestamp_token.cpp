/*
 * Finds two things by walking encoded structures: the TSTInfo bytes inside a timestamp token, and
 * the signature timestamp token inside a CMS signature. The first walk goes over the DER by hand
 * through element_at, which keeps each read inside the enclosing element; the second relies on the
 * CMS parser and checks only the value it returns. Both give nothing on malformed input and return
 * copies, so the results do not depend on the caller's buffer.
 */
#include "verify/timestamp_token.h"

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "cms/signed_data.h"

namespace dravik_qes_core::verify {
namespace {

namespace der = asn1::der;

constexpr std::string_view kTstInfoOid = "1.2.840.113549.1.9.16.1.4";
constexpr std::string_view kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";

// The element at `pos` of [begin, end), or nothing when it does not read inside.
std::optional<der::Tlv> element_at(const std::uint8_t* pos, const std::uint8_t* end) {
  // Also covers an empty range, such as a parent whose content is used up.
  if (pos >= end) return std::nullopt;
  auto el = der::read_element(pos, static_cast<std::size_t>(end - pos));
  if (!el) return std::nullopt;
  // `content` leaves out the header and `whole` includes it, so the next sibling starts where
  // `whole` ends. Both are views into the input.
  return der::Tlv{el->tag, {pos + el->header_len, el->content_len}, {pos, el->total()}};
}

}  // namespace

std::optional<Der> tst_info_from_token(std::span<const std::uint8_t> token) {
  auto ci = element_at(token.data(), token.data() + token.size());
  if (!ci || ci->tag != 0x30) return std::nullopt;
  const std::uint8_t* ci_end = ci->content.data() + ci->content.size();
  auto type = element_at(ci->content.data(), ci_end);
  if (!type || type->tag != 0x06) return std::nullopt;
  auto wrapper = element_at(type->whole.data() + type->whole.size(), ci_end);
  if (!wrapper || wrapper->tag != 0xA0) return std::nullopt;
  auto sd = element_at(wrapper->content.data(), wrapper->content.data() + wrapper->content.size());
  if (!sd || sd->tag != 0x30) return std::nullopt;
  const std::uint8_t* sd_end = sd->content.data() + sd->content.size();
  // The field is found by tag and identifier, not by position: the version (0x02) and the digest
  // algorithm set (0x31) are passed over because they are not a SEQUENCE (0x30).
  for (const std::uint8_t* p = sd->content.data(); p < sd_end;) {
    auto el = element_at(p, sd_end);
    if (!el) return std::nullopt;
    // Advanced before the tests, so every `continue` moves on to the next field.
    p = el->whole.data() + el->whole.size();
    if (el->tag != 0x30) continue;
    const std::uint8_t* el_end = el->content.data() + el->content.size();
    auto oid = element_at(el->content.data(), el_end);
    if (!oid || oid->tag != 0x06) continue;
    auto dotted = asn1::oid_of_element(oid->whole.data(), oid->whole.size());
    if (!dotted || *dotted != kTstInfoOid) continue;
    auto econtent = element_at(oid->whole.data() + oid->whole.size(), el_end);
    // Once the type matches there is no further search: absent or differently tagged content ends
    // the read.
    if (!econtent || econtent->tag != 0xA0) return std::nullopt;
    auto octets = element_at(econtent->content.data(), econtent->content.data() + econtent->content.size());
    if (!octets || octets->tag != 0x04) return std::nullopt;
    return Der(octets->content.begin(), octets->content.end());
  }
  return std::nullopt;
}

std::optional<Der> signature_timestamp_token(std::span<const std::uint8_t> cms_bytes) {
  auto sd = cms::cms_signed_data_kept(cms_bytes);
  if (!sd || sd->signer_infos.empty()) return std::nullopt;
  const cms::SignerInfo& si = sd->signer_infos.front();
  if (!si.unsigned_attrs) return std::nullopt;
  for (const cms::Attribute& attr : *si.unsigned_attrs) {
    if (attr.type != kSignatureTimeStampOid) continue;
    // The first matching attribute decides; an empty one is not made up for by a later one.
    if (attr.values.empty()) return std::nullopt;
    // The value is kept as its whole DER element; a value that is not one DER element fails here.
    auto whole = der::read_element(attr.values.front().data(), attr.values.front().size());
    // A value 30 03 02 01 05 has a total of 5 and passes; one more byte behind it makes the size 6
    // and fails.
    if (!whole || whole->total() != attr.values.front().size()) return std::nullopt;
    return attr.values.front();
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::verify
