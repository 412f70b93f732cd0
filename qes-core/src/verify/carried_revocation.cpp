// Reading the revocation values a CMS signature carries in itself.
#include "verify/carried_revocation.h"

#include <algorithm>
#include <string_view>

#include "asn1/der_walk.h"
#include "cms/walkers.h"

namespace dravik_qes_core::verify {
namespace {

namespace walk = asn1::walk;
using View = walk::View;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOcspResponseOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};
constexpr std::string_view kRevocationArchivalOid = "1.2.840.113583.1.1.8";

// The SEQUENCE elements of `content`, while they are SEQUENCEs, up to the limit.
void take_sequences(View content, std::vector<Bytes>& out) {
  // The cap counts what `out` already holds, so several lists read into one target share it: with
  // 30 entries present, at most two more are taken.
  View rest = content;
  while (!rest.empty() && out.size() < kCarriedEvidenceMax) {
    auto split = walk::der_split_element(rest);
    if (!split || split->first.tag != 0x30) return;
    out.emplace_back(split->first.encoding.begin(), split->first.encoding.end());
    rest = split->second;
  }
}

}  // namespace

CarriedRevocation signed_data_revocation(std::span<const std::uint8_t> file) {
  CarriedRevocation out;
  auto children = cms::cms_signed_data_content(file);
  if (!children) return out;
  for (const auto& child : *children) {
    if (child.tag != 0xA1) continue;
    std::vector<walk::DerElement> kept;
    View rest = child.content;
    // The cap covers all elements together, before they are sorted by kind: 30 CRLs followed by 5
    // OCSP entries leave 30 and 2.
    while (!rest.empty() && kept.size() < kCarriedEvidenceMax) {
      auto split = walk::der_split_element(rest);
      // Nothing has been copied into `out` yet, so one unreadable element among those walked drops
      // the whole field. Elements beyond the cap are not walked and cannot cause this.
      if (!split) return out;
      kept.push_back(split->first);
      rest = split->second;
    }
    for (const auto& el : kept) {
      // A plain SEQUENCE is taken as a CRL. Tag [1] holds an OID followed by its value, kept only
      // if the OID matches and the value is a SEQUENCE.
      if (el.tag == 0x30) {
        out.crls.emplace_back(el.encoding.begin(), el.encoding.end());
      } else if (el.tag == 0xA1) {
        auto oid = walk::der_split_element(el.content);
        if (!oid || oid->first.tag != 0x06 ||
            !std::equal(oid->first.content.begin(), oid->first.content.end(), std::begin(kOcspResponseOid),
                        std::end(kOcspResponseOid))) {
          continue;
        }
        auto resp = walk::der_split_element(oid->second);
        if (resp && resp->first.tag == 0x30) out.ocsps.emplace_back(resp->first.encoding.begin(), resp->first.encoding.end());
      }
    }
    // Only the first [1] field is read.
    return out;
  }
  return out;
}

CarriedRevocation archival_revocation(const cms::SignerInfo& si) {
  CarriedRevocation out;
  if (!si.signed_attrs) return out;
  // RevocationInfoArchival ::= SEQUENCE { crl [0] EXPLICIT SEQUENCE OF CRLs OPTIONAL,
  //   ocsp [1] EXPLICIT SEQUENCE OF OCSPResponse OPTIONAL, otherRevInfo [2] EXPLICIT SEQUENCE OF ... OPTIONAL }
  for (const cms::Attribute& attr : *si.signed_attrs) {
    if (attr.type != kRevocationArchivalOid) continue;
    for (const Bytes& value : attr.values) {
      auto seq = walk::der_split_element(value);
      // Bytes after the SEQUENCE disqualify this value only; the remaining values are still read
      // into the same lists.
      if (!seq || seq->first.tag != 0x30 || !seq->second.empty()) continue;
      read_revocation_lists(seq->first.content, out);
    }
  }
  return out;
}

void read_revocation_lists(std::span<const std::uint8_t> content, CarriedRevocation& out) {
  View rest = content;
  while (!rest.empty()) {
    auto field = walk::der_split_element(rest);
    // An unreadable field ends the walk but keeps the entries already taken.
    if (!field) break;
    rest = field->second;
    std::vector<Bytes>* target = field->first.tag == 0xA0 ? &out.crls : field->first.tag == 0xA1 ? &out.ocsps : nullptr;
    if (target == nullptr) continue;
    auto list = walk::der_split_element(field->first.content);
    if (list && list->first.tag == 0x30) take_sequences(list->first.content, *target);
  }
}

CarriedRevocation carried_revocation(std::span<const std::uint8_t> cms_bytes, std::size_t index) {
  CarriedRevocation out = signed_data_revocation(cms_bytes);
  auto sd = cms::cms_signed_data_kept(cms_bytes);
  // If the signer cannot be reached, the SignedData values still stand. Otherwise each kind can
  // grow to 64 entries, since the two sources are capped separately.
  if (!sd || index >= sd->signer_infos.size()) return out;
  CarriedRevocation archived = archival_revocation(sd->signer_infos[index]);
  out.crls.insert(out.crls.end(), archived.crls.begin(), archived.crls.end());
  out.ocsps.insert(out.ocsps.end(), archived.ocsps.begin(), archived.ocsps.end());
  return out;
}

}  // namespace dravik_qes_core::verify
