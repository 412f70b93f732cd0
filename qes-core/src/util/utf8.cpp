/*
 * Checks, decodes and encodes UTF-8. Validation and decoding step through the input with
 * decode_one and differ in their answer to an ill-formed sequence: return false, give up with
 * nullopt, or put in U+FFFD and go on after the bad bytes. Encoding builds its output through
 * utf8_append, one value at a time.
 */
#include "util/utf8.h"

namespace dravik_qes_core::util {
namespace {

// Decodes one scalar value at `i`; returns the byte length, or 0 when the
// sequence is ill-formed (then `bad_len` is the length of the maximal
// ill-formed prefix, at least 1, so lossy decoding replaces as the Unicode
// standard recommends).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad_len = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  char32_t v;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch, along with
  // stray continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    v = c & 0x0F;
    // A second byte below A0 would be an overlong form of a value under U+0800.
    if (c == 0xE0) lo = 0xA0;
    // ED 9F BF is U+D7FF; a higher second byte would encode a surrogate.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    v = c & 0x07;
    // A second byte below 90 would be an overlong form of a value under U+10000.
    if (c == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // The text ends inside a sequence: E2 82 at the end gives bad_len 2, hence a single U+FFFD.
    if (i + k >= s.size()) {
      bad_len = k;
      return 0;
    }
    unsigned char cc = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80;
    unsigned char h = (k == 1) ? hi : 0xBF;
    // The offending byte stays outside the bad run and is decoded afresh, so E2 41 gives U+FFFD
    // and then "A".
    if (cc < l || cc > h) {
      bad_len = k;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    v = (v << 6) | (cc & 0x3F);
  }
  cp = v;
  return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::u32string> utf8_decode(std::string_view bytes) {
  std::u32string out;
  // A byte yields at most one value, so this reserve is enough for the whole result.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      // bad_len is at least 1, so the loop moves on even after bad input.
      i += bad;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (utf8_valid(bytes)) return std::string(bytes);
  return utf8_encode(utf8_decode_lossy(bytes));
}

// Picks the shortest form by the size of the value. The caller must pass a scalar value, as
// surrogates and values above U+10FFFF are not filtered out.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) utf8_append(out, cp);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Skips continuation bytes (10xxxxxx), so the two bytes C3 A9 count once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace dravik_qes_core::util
