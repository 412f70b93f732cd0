// Member name rules of the ZIP reader: refused names and the collision key of extracted paths.
#include "verify/zip_names.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <vector>

#include "util/utf8.h"

namespace dravik_qes_core::verify {
namespace {

std::vector<std::string_view> segments_of(std::string_view name, std::string& slashed) {
  slashed.assign(name);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string_view> out;
  std::string_view rest = slashed;
  while (true) {
    const std::size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// Windows drops trailing dots and blanks of every path segment.
std::string_view trimmed(std::string_view segment) {
  while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) segment.remove_suffix(1);
  return segment;
}

icu::UnicodeString nfc(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || form == nullptr) return text;
  icu::UnicodeString out = form->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

std::optional<std::string_view> zip_name_fault(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return "adında NUL karakteri var";
  if (!raw.empty() && (raw.front() == '/' || raw.front() == '\\')) return "mutlak yol";
  if (raw.size() >= 2 && raw[1] == ':' && ((raw[0] >= 'A' && raw[0] <= 'Z') || (raw[0] >= 'a' && raw[0] <= 'z'))) {
    return "sürücü harfli yol";
  }
  std::string slashed;
  for (std::string_view segment : segments_of(raw, slashed)) {
    // "..", and what Windows reads as ".." once it drops trailing dots and blanks ("...", ".. ").
    if (segment.find("..") != std::string_view::npos && segment.find_first_not_of(". ") == std::string_view::npos) {
      return "üst klasöre çıkan yol";
    }
  }
  return std::nullopt;
}

std::string zip_name_key(std::string_view name) {
  std::string slashed;
  std::string path;
  for (std::string_view segment : segments_of(util::utf8_lossy(name), slashed)) {
    segment = trimmed(segment);
    if (segment.empty() || segment == ".") continue;
    if (!path.empty()) path += '/';
    path += segment;
  }
  // Upper-casing first also joins the letters that simple folding keeps apart (the dotless "ı" and "I").
  icu::UnicodeString u = nfc(icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size()))));
  u.toUpper(icu::Locale::getRoot());
  u.foldCase();
  std::string key;
  nfc(u).toUTF8String(key);
  return key;
}

}  // namespace dravik_qes_core::verify
