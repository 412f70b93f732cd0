#include "verify/sniff.h"

#include <openssl/cms.h>
#include <openssl/objects.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "asn1/ber_definite.h"
#include "asn1/der_walk.h"
#include "cms/signed_data.h"
#include "verify/udf/unpem.h"
#include "verify/tree/tree_parse.h"

namespace dravik_qes_core::verify {

namespace {

bool zip_start(std::string_view b) {
  return b.size() >= 4 && (b.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
                           b.substr(0, 4) == std::string_view("PK\x05\x06", 4));
}

// The first bytes of a ContentInfo of type id-signedData: a SEQUENCE, with a definite or an indefinite length,
// whose first element is that object identifier.
bool signed_data_header(std::string_view b) {
  static constexpr std::string_view kSignedDataOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11);
  if (b.size() < 2 || static_cast<std::uint8_t>(b[0]) != 0x30) return false;
  const auto l = static_cast<std::uint8_t>(b[1]);
  std::size_t at = 2;
  if (l > 0x80) {
    const std::size_t n = l & 0x7f;
    if (n > 4) return false;
    at += n;
  }
  return b.size() >= at + kSignedDataOid.size() && b.substr(at, kSignedDataOid.size()) == kSignedDataOid;
}

// A ContentInfo of type id-signedData at offset 0, in DER or in BER with indefinite lengths (as streaming
// signers write it); the element alone is decoded, later bytes are ignored. An element cut short, or one that
// does not decode, still opens as a signature: it is a damaged signature file, whose structure the CAdES road
// reports as unreadable, and never an unsigned document because its content holds a PDF marker.
bool signed_data_at_start(std::string_view b) {
  if (b.size() < 2 || static_cast<std::uint8_t>(b[0]) != 0x30) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  const std::span<const std::uint8_t> input(p, b.size());
  std::optional<std::uint64_t> len = asn1::walk::der_element_len(input);
  if (!len && static_cast<std::uint8_t>(b[1]) == 0x80) len = asn1::ber_element_len(input);
  if (!len || *len > b.size()) return signed_data_header(b);
  // An attached content is left out where the layout allows: the decoder would copy it only to drop it.
  const std::optional<cms::Bytes> without = cms::cms_without_content(std::span(p, static_cast<std::size_t>(*len)));
  const unsigned char* cursor = without ? without->data() : p;
  CMS_ContentInfo* ci =
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(without ? without->size() : static_cast<std::size_t>(*len)));
  if (ci == nullptr) return signed_data_header(b);
  const bool signed_data = OBJ_obj2nid(CMS_get0_type(ci)) == NID_pkcs7_signed;
  CMS_ContentInfo_free(ci);
  return signed_data;
}

bool ascii_ieq(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

bool contains_icase(std::string_view hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), ascii_ieq) != hay.end();
}

}  // namespace

InputKind sniff_input_kind(std::string_view input) {
  if (input.size() <= 3) return InputKind::Unknown;
  if (zip_start(input)) return InputKind::Zip;
  // Before the PDF marker: a .p7m whose content is a PDF carries "%PDF-" inside its first bytes.
  if (signed_data_at_start(input)) return InputKind::Cms;
  const std::string_view window = input.substr(0, 1024);
  if (window.find("%PDF-") != std::string_view::npos) return InputKind::Pdf;
  if (window.find("-----BEGIN PKCS7-----") != std::string_view::npos ||
      window.find("-----BEGIN CMS-----") != std::string_view::npos) {
    return InputKind::Cms;
  }
  std::string_view rest = input;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  const std::size_t first = rest.find_first_not_of("\t\n\f\r ");
  if (first == std::string_view::npos) return InputKind::Unknown;
  if (rest[first] == '<') return InputKind::Xml;
  return InputKind::Unknown;
}

bool is_cms_signature_file(std::string_view input) {
  if (sniff_input_kind(input) != InputKind::Cms) return false;
  std::string storage;
  const std::string_view der = udf::unpem_view(input, storage);
  auto parsed = cms::cms_parse_signed_data(std::span(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()));
  return parsed && !parsed->econtent;
}

std::expected<tree::XmlTree, eyp::EypError> xml_refuse_doctype(std::string_view component, std::string_view name) {
  if (component.size() > kEypComponentMax) {
    return std::unexpected(eyp::eyp_limit_code(eyp::kEypLimitExceeded, std::string(name)));
  }
  if (contains_icase(component, "<!DOCTYPE") || contains_icase(component, "<!ENTITY")) {
    return std::unexpected(eyp::eyp_limit_code(eyp::kEypXmlUnreadable, std::string(name)));
  }
  if (component.size() >= 3 && component.starts_with("\xEF\xBB\xBF")) component.remove_prefix(3);
  auto parsed = tree::xml_tree_parse(component, kEypComponentNodes, std::numeric_limits<std::uint64_t>::max());
  if (!parsed) return std::unexpected(eyp::eyp_limit_code(eyp::kEypXmlUnreadable, std::string(name)));
  return std::move(*parsed);
}

}  // namespace dravik_qes_core::verify
