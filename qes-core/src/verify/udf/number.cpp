/*
 * Turns attribute text into doubles in three layers: white space is trimmed by Unicode scalar, the
 * remaining text is matched against a fixed grammar, and only then does std::from_chars compute
 * the value. The grammar check comes first so that the library's own idea of a number never widens
 * what is accepted. udf_parse_number can return infinity or not-a-number, while udf_number filters
 * these out for callers that need a usable quantity. No state is kept between calls.
 */
#include "verify/udf/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace dravik_qes_core::verify::udf {
namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar of the UTF-8 sequence starting at `at` and its length; a bad sequence is one byte of value 0xFFFD.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  // The count of leading one bits gives the length: 0xC2 >> 5 is 6, so two bytes. A lone
  // continuation byte such as 0x85 matches no pattern and yields 0xFFFD, so it is not mistaken for
  // the white space U+0085.
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return {c, len};
}

// Folds ASCII letters of the text only, so the word must be passed in lower case.
bool lower_equals(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view udf_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, len] = decode_at(text, begin);
    if (!white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character. For a trailing
    // no-break space, C2 A0, it moves from A0 to C2 and then removes both bytes.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [c, len] = decode_at(text, start);
    // The decoded length must reach exactly to the end; stray continuation bytes at the tail fail
    // this and stop the trimming.
    if (start + len != end || !white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<double> udf_parse_number(std::string_view text) {
  text = udf_trim(text);
  bool negative = false;
  // One sign at most is taken off here. In "--5" the second one is left over, finds no digit below
  // and makes the text unreadable.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (lower_equals(text, "inf") || lower_equals(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower_equals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [(e|E) [sign] digits], at least one digit before the exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) ++i, ++mantissa_digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, a lone "." does not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && digit(text[i])) ++i, ++exponent_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused rather than read as 1.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Leftover characters refuse the whole text: "12pt" stops at the p and "0x10" at the x.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  // from_chars ignores the locale, so the point is the decimal sign everywhere.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero, as a decimal reading would give.
    bool big = false;
    const auto e = text.find_first_of("eE");
    if (e == std::string_view::npos || text[e + 1] != '-') {
      for (char c : text.substr(0, e)) big = big || (c >= '1' && c <= '9');
    }
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> udf_number(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  auto n = udf_parse_number(*value);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

}  // namespace dravik_qes_core::verify::udf
