// Checks one UTF-8 sequence in place, for the readers that walk JSON text byte by byte.
#pragma once

#include <cstddef>

namespace dravik_qes_core::json {

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when ill-formed.
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return p + i < end && p[i] >= lo && p[i] <= hi; };
  auto tail = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (!in(i, 0x80, 0xBF)) return false;
    }
    return true;
  };
  if (c >= 0xC2 && c <= 0xDF) return tail(1, 2) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && tail(2, 3) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1, 3) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && tail(2, 3) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && tail(2, 4) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tail(1, 4) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && tail(2, 4) ? 4 : 0;
  return 0;
}

}  // namespace dravik_qes_core::json
