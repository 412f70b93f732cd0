/*
 * Builds a file name from a package's own text and tells which names can carry macros. The
 * proposal is worked out on code points in a fixed order: last path segment, cleaning, extension,
 * shortening, device-name check. Later steps rely on earlier ones: shortening needs the "." that
 * the extension step guarantees, and the device check must see the final base name. The macro
 * check stands apart and works on bytes, so it can be used on whatever name the user finally
 * chose.
 */
#include "commands/verify/eyp_saved_name.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/utf8.h"

namespace dravik_zozo_derez::commands::verify {
namespace {

using dravik_qes_core::util::utf8_decode_lossy;
using dravik_qes_core::util::utf8_encode;

// Entries must be lower case, because the name's extension is lowered before the comparison.
// Macro-only types such as "docm" are absent, so "a.docm" is proposed as "a.docm.bin".
constexpr std::array<std::u32string_view, 30> kAllowedExtensions = {
    U"pdf", U"txt", U"csv", U"xml", U"json", U"doc", U"docx", U"xls", U"xlsx", U"ppt",
    U"pptx", U"odt", U"ods", U"odp", U"rtf", U"png", U"jpg", U"jpeg", U"gif", U"bmp",
    U"tif", U"tiff", U"zip", U"rar", U"7z", U"eyp", U"udf", U"p7s", U"p7m", U"imz"};

// Lower case for the same reason. Windows also treats the superscript digits ¹, ² and ³ after COM
// and LPT as device numbers.
constexpr std::array<std::u32string_view, 30> kReservedBaseNames = {
    U"con",  U"prn",  U"aux",  U"nul",  U"com1", U"com2", U"com3", U"com4",    U"com5",     U"com6",
    U"com7", U"com8", U"com9", U"lpt1", U"lpt2", U"lpt3", U"lpt4", U"lpt5",    U"lpt6",     U"lpt7",
    U"lpt8", U"lpt9", U"conin$", U"conout$", U"com\u00b9", U"com\u00b2", U"com\u00b3", U"lpt\u00b9",
    U"lpt\u00b2", U"lpt\u00b3"};

constexpr std::array<std::string_view, 18> kMacroExtensions = {
    "doc", "dot", "docm", "dotm", "xls", "xlt", "xlsm", "xltm", "xlsb",
    "ppt", "pps", "pot", "pptm", "ppsm", "rtf", "odt", "ods", "odp"};

// Besides control characters and those Windows forbids in names, this takes out zero-width
// characters and direction overrides. U+202E, for one, can make a name display with its extension
// seemingly elsewhere.
bool dropped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U':' || c == U'<' ||
         c == U'>' || c == U'?' || c == U'|' || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Only A to Z change, whatever the locale, so "I" becomes "i" even on a Turkish system and "PDF"
// or "ZIP" match the tables.
char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

std::u32string ascii_lowered(std::u32string_view text) {
  std::u32string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::size_t utf8_bytes(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::size_t utf8_bytes(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += utf8_bytes(c);
  return n;
}

void trim_end(std::u32string& text, bool dots) {
  while (!text.empty() && (white_space(text.back()) || (dots && text.back() == U'.'))) text.pop_back();
}

}  // namespace

std::string eyp_saved_name(std::string_view entry_name, std::string_view kind, std::uint64_t index) {
  // Index 1 with kind "ek" gives "ek-2". It has no extension, so when it stands in for the whole
  // name it leaves as "ek-2.bin".
  const std::u32string fallback = utf8_decode_lossy(std::string(kind) + "-" + std::to_string(index + 1));

  // The last non-empty segment between "/" and "\".
  const std::u32string whole = utf8_decode_lossy(entry_name);
  std::u32string name;
  std::size_t end = whole.size();
  // Walks back over trailing separators. For "a/b/" the first pass finds an empty segment after
  // the last "/", so end moves to 3; the second finds the separator at 1 and takes "b".
  while (end > 0) {
    const std::size_t sep = whole.find_last_of(U"/\\", end - 1);
    const std::size_t begin = sep == std::u32string::npos ? 0 : sep + 1;
    if (begin < end) {
      name = whole.substr(begin, end - begin);
      break;
    }
    if (sep == std::u32string::npos) break;
    end = sep;
  }

  if (name.empty()) {
    name = fallback;
  } else {
    // Dropping comes before trimming, otherwise a removed character at either edge could leave
    // dots or spaces exposed behind it.
    std::erase_if(name, dropped);
    trim_end(name, true);
    std::size_t lead = 0;
    while (lead < name.size() && (white_space(name[lead]) || name[lead] == U'.')) ++lead;
    name.erase(0, lead);
    if (name.empty()) name = fallback;
  }

  // An extension we know stays as written; anything else gets ".bin" after the whole name.
  const std::size_t dot = name.rfind(U'.');
  const bool known = dot != std::u32string::npos && dot > 0 &&
                     std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(),
                               ascii_lowered(std::u32string_view(name).substr(dot + 1))) != kAllowedExtensions.end();
  if (!known) name += U".bin";

  if (name.size() > kSavedNameMaxChars || utf8_bytes(name) > kSavedNameMaxBytes) {
    const std::size_t split = name.rfind(U'.');
    std::u32string stem = name.substr(0, split);
    const std::u32string extension = name.substr(split + 1);
    // Room for the stem once the "." and the extension are counted: with "pdf" it is 120 - 1 - 3 =
    // 116 characters.
    const std::size_t keep = kSavedNameMaxChars > 1 + extension.size() ? kSavedNameMaxChars - 1 - extension.size() : 0;
    if (stem.size() > keep) stem.resize(keep);
    const std::size_t extension_bytes = utf8_bytes(extension);
    std::size_t stem_bytes = utf8_bytes(stem);
    // Whole code points are removed, so no UTF-8 sequence is split. A stem of 116 "ş" takes 232
    // bytes; with ".pdf" the limit leaves 196, so 98 letters remain.
    while (!stem.empty() && stem_bytes + 1 + extension_bytes > kSavedNameMaxBytes) {
      stem_bytes -= utf8_bytes(stem.back());
      stem.pop_back();
    }
    // The cut may end on a space or dot that was inside the longer name.
    trim_end(stem, true);
    if (stem.empty()) stem = fallback;
    name = stem + U"." + extension;
  }

  // Device names are refused by Windows whatever their extension; a leading "_" keeps the file usable there.
  std::u32string base = name.substr(0, name.find(U'.'));
  // The base ends at the first ".", not the last, so "con.tar.pdf" is caught too. Trailing spaces
  // are ignored for the comparison, and "con .pdf" becomes "_con .pdf".
  trim_end(base, false);
  if (std::find(kReservedBaseNames.begin(), kReservedBaseNames.end(), ascii_lowered(base)) !=
      kReservedBaseNames.end()) {
    name.insert(name.begin(), U'_');
  }
  return utf8_encode(name);
}

bool macro_capable_name(std::string_view file_name) {
  // As a path's extension: a name whose only "." leads it (".doc") has none.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // A name ending in "." gives an empty extension, which matches no entry.
  std::string extension(file_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return std::find(kMacroExtensions.begin(), kMacroExtensions.end(), extension) != kMacroExtensions.end();
}

}  // namespace dravik_zozo_derez::commands::verify
