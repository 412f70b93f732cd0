/*
 * Strips white space from both ends of UTF-8 text by decoding one character at a time and
 * narrowing a view; no bytes are copied, so the result is valid only as long as the caller's
 * buffer.
 */
#include "text/white_space.h"

#include <cstddef>

namespace dravik_qes_core::text {
namespace {

// The scalar value of the well-formed sequence at `pos` and its length; length 0 when ill-formed.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  len = 0;
  unsigned char c = b(0);
  std::size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  if (n == 0 || pos + n > s.size()) return 0;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  // Indexed by sequence length, this refuses overlong forms: C0 A0 decodes to 0x20, below the
  // two-byte minimum of 0x80, so it is ill-formed here and not a space.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  len = n;
  return cp;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t len = 0;
  while (!utf8.empty()) {
    char32_t c = decode_at(utf8, 0, len);
    if (len == 0 || !is_white_space(c)) break;
    utf8.remove_prefix(len);
  }
  while (!utf8.empty()) {
    bool trimmed = false;
    // Looks backwards for the start of the last character: with a trailing E2 80 83, n = 1 and n =
    // 2 begin on continuation bytes and fail, and n = 3 gives U+2003.
    for (std::size_t n = 1; n <= 4 && n <= utf8.size(); ++n) {
      char32_t c = decode_at(utf8, utf8.size() - n, len);
      if (len == n) {
        if (is_white_space(c)) {
          utf8.remove_suffix(n);
          trimmed = true;
        }
        break;
      }
    }
    if (!trimmed) break;
  }
  return utf8;
}

}  // namespace dravik_qes_core::text
