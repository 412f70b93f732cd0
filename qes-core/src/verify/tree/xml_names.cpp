// Name character classes of XML 1.0 (fifth edition), as libxml2 reads them, and qualified names over them.
#include "verify/tree/xml_names.h"

#include <algorithm>
#include <optional>
#include <string>

#include "util/utf8.h"

namespace dravik_qes_core::verify::tree {

namespace {

// The gaps between the ranges are deliberate limits: 0xD7 and 0xF7 (the multiplication and
// division signs) and 0x37E are no name characters, and the surrogates fall between 0xD7FF and
// 0xF900.
bool name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool name_char(char32_t c) {
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Must agree with name_start below 0x80, as ascii_char must with name_char; otherwise a name would
// be judged differently once it held a single non-ASCII character.
bool ascii_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }

bool ascii_char(unsigned char c) { return ascii_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

}  // namespace

bool xml_name_valid(std::string_view name) {
  // Also guards the read of name[0] below, since all_of is true for an empty name.
  if (name.empty()) return false;
  // Nearly every name is ASCII: checked byte by byte, without decoding.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (!ascii_start(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return ascii_char(static_cast<unsigned char>(c)); });
  }
  const std::optional<std::u32string> cps = util::utf8_decode(name);
  if (!cps || cps->empty() || !name_start(cps->front())) return false;
  return std::all_of(cps->begin(), cps->end(), name_char);
}

bool xml_ncname_valid(std::string_view name) {
  // The colon has to be ruled out here because xml_name_valid accepts it, even as the first
  // character.
  return name.find(':') == std::string_view::npos && xml_name_valid(name);
}

bool xml_qname_valid(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return xml_name_valid(name);
  // Splitting at the first colon leaves any second one in the local part, where it fails: "a:b:c"
  // gives "a" and "b:c". With ":a" or "a:" one part is empty and fails too.
  return xml_ncname_valid(name.substr(0, colon)) && xml_ncname_valid(name.substr(colon + 1));
}

}  // namespace dravik_qes_core::verify::tree
