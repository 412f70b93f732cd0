/*
 * Decodes UTF-8 to code points before testing for white space or changing case, so multi-byte
 * characters are handled whole, and returns UTF-8 again.
 */
#include "appearance/text_util.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.h"

namespace dravik_qes_core::appearance {

// Text made up of white space only, or empty text, gives an empty string, because both ends meet.
std::string trim_unicode(std::string_view text) {
  std::u32string cps = util::utf8_decode_lossy(text);
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && util::is_unicode_white_space(cps[b])) ++b;
  while (e > b && util::is_unicode_white_space(cps[e - 1])) --e;
  return util::utf8_encode(std::u32string_view(cps).substr(b, e - b));
}

bool is_blank(std::string_view text) {
  for (char32_t c : util::utf8_decode_lossy(text)) {
    if (!util::is_unicode_white_space(c)) return false;
  }
  return true;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::u32string cur;
  for (char32_t c : util::utf8_decode_lossy(text)) {
    if (util::is_unicode_white_space(c)) {
      // The check keeps leading white space and runs of it from producing empty words, which
      // initials_of relies on.
      if (!cur.empty()) out.push_back(util::utf8_encode(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(util::utf8_encode(cur));
  return out;
}

// The result is a string because one character can become several: "ß" gives "SS".
std::string upper_tr(char32_t cp) {
  icu::UnicodeString s = icu::UnicodeString(static_cast<UChar32>(cp));
  s.toUpper(icu::Locale("tr"));
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace dravik_qes_core::appearance
