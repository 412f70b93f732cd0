/*
 * Reads the store an earlier revision left and writes the text of the merged one. earlier_store
 * gathers it by two routes: references and VRI entries from the parsed dictionary, the items' DER
 * from verify::dss_read over the file's bytes. A part that is missing or has the wrong type gives
 * an empty list, not an error. vri_key names a signature's entry, and dss_dict_text writes old and
 * new entries into one dictionary.
 */
#include "lta/dss_store.h"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "incremental/object_text.h"
#include "incremental/revision.h"
#include "verify/dss.h"

namespace dravik_qes_core::lta {
namespace {

namespace inc = dravik_qes_core::incremental;

std::vector<inc::ObjectRef> reference_list(const inc::PdfDocument& doc, const inc::PdfDict& dss, std::string_view key) {
  std::vector<inc::ObjectRef> out;
  const inc::PdfValue* value = dss.get(key);
  // A missing key, an unresolvable value and a value that is not an array all end in an empty
  // list, so the new store carries no reference over for that key.
  if (value == nullptr) return out;
  auto array = inc::follow_references(doc, *value, key);
  if (!array) return out;
  const auto* items = array->get_if<inc::PdfArray>();
  if (items == nullptr) return out;
  // Only references can name a stream; anything else in the array is not an item of the store.
  for (const inc::PdfValue& item : items->items) {
    if (const auto* ref = item.get_if<inc::ObjectRef>()) out.push_back(*ref);
  }
  return out;
}

// Two references give "7 0 R 9 0 R"; none gives an empty string, which the caller places between
// brackets.
std::string refs_text(std::span<const inc::ObjectRef> refs) {
  std::string out;
  for (const inc::ObjectRef& r : refs) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{} {} R", r.num, r.gen);
  }
  return out;
}

}  // namespace

EarlierStore earlier_store(const inc::PdfDocument& doc, const inc::PdfDict& catalog) {
  // The early returns also leave the known lists empty, and then each new item counts as not yet
  // stored.
  EarlierStore out;
  const inc::PdfValue* entry = catalog.get("DSS");
  if (entry == nullptr) return out;
  auto dss_value = inc::follow_references(doc, *entry, "DSS");
  if (!dss_value) return out;
  const auto* dss = dss_value->get_if<inc::PdfDict>();
  if (dss == nullptr) return out;
  out.certs = reference_list(doc, *dss, "Certs");
  out.crls = reference_list(doc, *dss, "CRLs");
  out.ocsps = reference_list(doc, *dss, "OCSPs");
  if (const inc::PdfValue* vri = dss->get("VRI")) {
    if (auto vri_value = inc::follow_references(doc, *vri, "VRI")) {
      if (const auto* entries = vri_value->get_if<inc::PdfDict>()) {
        // The values are not followed: each is kept as the text of what stands in the dictionary,
        // ready to be written back.
        for (const inc::DictEntry& e : entries->entries) out.vri.emplace_back(e.key, inc::pdf_object_text(e.value));
      }
    }
  }
  // These lists serve only for comparing bytes; nothing here ties a position in them to the same
  // position in the reference lists.
  verify::DssData contents = verify::dss_read(doc.bytes());
  out.known_certs = std::move(contents.certs);
  out.known_crls = std::move(contents.crls);
  out.known_ocsps = std::move(contents.ocsps);
  return out;
}

std::string_view trimmed_cms(std::string_view contents) {
  std::size_t length = contents.size();
  if (contents.size() >= 2) {
    const auto first = static_cast<std::uint8_t>(contents[1]);
    if (first < 0x80) {
      // The 2 is the tag byte and the length byte: a second byte of 0x05 gives 7.
      length = std::size_t{first} + 2;
    } else if (const std::size_t count = first & 0x7F; count >= 1 && count <= 4 && contents.size() >= 2 + count) {
      std::size_t encoded = 0;
      // Big-endian, most significant byte first. For 30 82 01 00 the count is 2, the bytes give
      // 256, and with the 4 header bytes the length is 260.
      for (std::size_t i = 0; i < count; ++i) encoded = encoded << 8 | static_cast<std::uint8_t>(contents[2 + i]);
      length = encoded + 2 + count;
    }
    // A header may claim more than is there; the result then is the whole input.
    length = std::min(length, contents.size());
  }
  return contents.substr(0, length);
}

std::string vri_key(std::string_view contents) {
  // Hashing the trimmed bytes keeps the key independent of padding behind the element, such as the
  // zeros that fill up a reserved /Contents.
  const std::string_view cms = trimmed_cms(contents);
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(cms.data()), cms.size(), digest);
  std::string out;
  out.reserve(2 * SHA_DIGEST_LENGTH);
  // Two digits per byte, so 0x0A becomes "0A" and the key keeps its fixed length.
  for (std::uint8_t b : digest) out += fmt::format("{:02X}", b);
  return out;
}

std::string dss_dict_text(std::uint32_t num, const StoreLists& lists) {
  // Each text is built once and used again in every new VRI entry. /Certs is written even when
  // empty, while the CRL and OCSP arrays are left out if they have no items.
  const std::string certs = refs_text(lists.certs);
  const std::string crls = refs_text(lists.crls);
  const std::string ocsps = refs_text(lists.ocsps);
  std::string out = fmt::format("{} 0 obj\n<</Type/DSS/Certs[{}]", num, certs);
  if (!lists.crls.empty()) out += "/CRLs[" + crls + "]";
  if (!lists.ocsps.empty()) out += "/OCSPs[" + ocsps + "]";
  if (!lists.earlier_vri.empty() || !lists.new_keys.empty()) {
    out += "/VRI<<";
    for (const auto& [key, value] : lists.earlier_vri) {
      out += inc::pdf_object_text(inc::make_name(key));
      // A value that begins with a regular character (a reference) would run into the name without a space.
      if (!value.empty() && value[0] != '<' && value[0] != '[' && value[0] != '(' && value[0] != '/') out += ' ';
      out += value;
    }
    for (const std::string& key : lists.new_keys) {
      // The key goes in as it is, without make_name, so it must consist of characters a PDF name
      // can hold unescaped, as the hex digits from vri_key do.
      out += "/" + key + "<</Cert[" + certs + "]";
      if (!lists.crls.empty()) out += "/CRL[" + crls + "]";
      if (!lists.ocsps.empty()) out += "/OCSP[" + ocsps + "]";
      out += ">>";
    }
    out += ">>";
  }
  out += ">>\nendobj\n";
  return out;
}

}  // namespace dravik_qes_core::lta
