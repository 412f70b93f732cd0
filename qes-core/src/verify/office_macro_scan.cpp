/*
 * Looks for signs of macros in an Office file without running or fully parsing it. The leading
 * bytes send a compound file to its own scan and everything else to the ZIP path. There the entry
 * names are judged first, then the content-types and relationship parts are unpacked and searched
 * as text for telling attribute values. Input that is recognised as a package but cannot be
 * examined gives Unknown instead of Clean.
 */
#include "verify/office_macro_scan.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "util/utf16.h"
#include "util/utf8.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {

namespace {

// Caps unpacking at 1 MiB for one part and 16 MiB in total. The compression ratio is not checked,
// so these sizes are what bounds the work.
const ZipLimits kPartLimits{.ratio_check = false, .max_ratio = 0, .max_entries = 65535, .max_entry_size = 1048576,
                            .max_total_size = 16777216};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "&#123;" and "&#x7B;" become their character when it is a Unicode scalar value.
std::u32string resolve_references(const std::u32string& t) {
  std::u32string out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == U'&' && i + 1 < t.size() && t[i + 1] == U'#') {
      std::size_t j = i + 2;
      bool hex = false;
      if (j < t.size() && (t[j] == U'x' || t[j] == U'X')) {
        hex = true;
        ++j;
      }
      // A plus sign before the digits is accepted, so "&#+118;" also reads as "v".
      if (j < t.size() && t[j] == U'+') ++j;
      const std::size_t digits = j;
      std::uint64_t value = 0;
      bool overflow = false;
      while (j < t.size()) {
        const char32_t c = t[j];
        int d = -1;
        if (c >= U'0' && c <= U'9') d = static_cast<int>(c - U'0');
        else if (hex && c >= U'a' && c <= U'f') d = static_cast<int>(c - U'a' + 10);
        else if (hex && c >= U'A' && c <= U'F') d = static_cast<int>(c - U'A' + 10);
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        // The flag stays set once raised, so a long run of digits that wraps value back into range
        // is still rejected.
        if (value > 0x10FFFF) overflow = true;
        ++j;
      }
      // The output is not scanned again, so references resolve one level deep: "&#38;#118;"
      // becomes the text "&#118;", not "v".
      if (j > digits && j < t.size() && t[j] == U';' && !overflow && !(value >= 0xD800 && value <= 0xDFFF)) {
        out.push_back(static_cast<char32_t>(value));
        i = j + 1;
        continue;
      }
      // Malformed: kept as written; the search goes on after its "&#".
      out.push_back(t[i]);
      out.push_back(t[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(t[i]);
    ++i;
  }
  return out;
}

std::string unicode_lower_utf8(const std::u32string& t) {
  std::string utf8;
  for (char32_t c : t) util::utf8_append(utf8, c);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool attribute_names_macros(const std::string& text, std::string_view attr) {
  std::size_t pos = 0;
  while ((pos = text.find(attr, pos)) != std::string::npos) {
    const std::size_t at = pos;
    // Moving on before the checks guarantees progress whichever of them skips this hit.
    pos += attr.size();
    // A blank must precede the name, so searching for "type" does not match the end of
    // "contenttype".
    if (at == 0 || !blank(text[at - 1])) continue;
    std::size_t i = at + attr.size();
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const char mark = text[i];
    const std::size_t close = text.find(mark, i + 1);
    if (close == std::string::npos) continue;
    const std::string_view value(text.data() + i + 1, close - i - 1);
    if (value.find("vbaproject") != std::string_view::npos || value.find("macroenabled") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool starts_zip(std::string_view b) {
  return b.size() >= 4 && (b.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
                           b.substr(0, 4) == std::string_view("PK\x05\x06", 4));
}

ScanVerdict package_scan(std::string_view bytes) {
  auto names = zip_list_names(bytes, 65535);
  // A failed listing is Unknown only for bytes that start like a ZIP; other content is not a
  // package and holds nothing for this scan.
  if (!names) return starts_zip(bytes) ? ScanVerdict::Unknown : ScanVerdict::Clean;
  std::vector<std::string> selected;
  for (const std::string& name : *names) {
    const std::string lower = ascii_lower(name);
    // A telling name settles the matter before anything is unpacked, so it is found even when the
    // parts themselves cannot be read.
    if (lower.ends_with("vbaproject.bin") || lower.find("macrosheets/") != std::string::npos) return ScanVerdict::Found;
    // The name is kept in its original spelling for the lookup in zip_open; the lowered copy
    // serves the comparison only.
    if (lower == "[content_types].xml" || lower.ends_with(".rels")) selected.push_back(name);
  }
  if (selected.empty()) return ScanVerdict::Clean;
  if (selected.size() > kMacroMaxParts) return ScanVerdict::Unknown;
  auto parts = zip_open(bytes, kPartLimits, selected);
  if (!parts) return ScanVerdict::Unknown;
  for (const ZipEntry& part : *parts) {
    if (part_reveals_macros(part.data)) return ScanVerdict::Found;
  }
  return ScanVerdict::Clean;
}

}  // namespace

std::vector<std::u32string> part_candidate_texts(std::string_view part) {
  if (part.size() >= 2 && part.substr(0, 2) == "\xFF\xFE") return {util::utf16_decode_lossy(part.substr(2), true)};
  if (part.size() >= 2 && part.substr(0, 2) == "\xFE\xFF") return {util::utf16_decode_lossy(part.substr(2), false)};
  std::vector<std::u32string> out{util::utf8_decode_lossy(part)};
  // ASCII text in UTF-16 has a zero byte in each character. Without a byte order mark the order is
  // unknown, so both are tried beside UTF-8.
  if (part.find('\0') != std::string_view::npos) {
    out.push_back(util::utf16_decode_lossy(part, true));
    out.push_back(util::utf16_decode_lossy(part, false));
  }
  return out;
}

bool part_reveals_macros(std::string_view part) {
  for (const std::u32string& candidate : part_candidate_texts(part)) {
    // References are resolved before lowering, because one may produce a capital:
    // "&#x56;baProject" becomes "VbaProject" and then "vbaproject".
    const std::string text = unicode_lower_utf8(resolve_references(candidate));
    if (attribute_names_macros(text, "contenttype") || attribute_names_macros(text, "type")) return true;
  }
  return false;
}

ScanVerdict office_macro_scan(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    return compound_file_macro_scan(bytes);
  }
  // Fewer than four bytes cannot hold the signature that starts_zip looks for.
  if (bytes.size() < 4) return ScanVerdict::Clean;
  return package_scan(bytes);
}

}  // namespace dravik_qes_core::verify
