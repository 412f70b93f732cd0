/*
 * Lower-cases UTF-8 text by way of ICU's UTF-16 string; the result may differ from the input in
 * byte length.
 */
#include "text/lower_root.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dravik_qes_core::text {

std::string lower_root(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace dravik_qes_core::text
