/*
 * Reads byte pairs as 16-bit units and joins surrogate pairs into single values; it has no failure
 * result.
 */
#include "util/utf16.h"

#include <cstddef>
#include <cstdint>

namespace dravik_qes_core::util {

std::u32string utf16_decode_lossy(std::string_view b, bool little_endian) {
  std::u32string out;
  const std::size_t n = b.size() / 2;
  out.reserve(n);
  auto unit = [&](std::size_t i) -> char32_t {
    const auto lo = static_cast<std::uint8_t>(b[2 * i + (little_endian ? 0 : 1)]);
    const auto hi = static_cast<std::uint8_t>(b[2 * i + (little_endian ? 1 : 0)]);
    return static_cast<char32_t>(lo | (hi << 8));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only the lone surrogate is replaced and the next unit is read afresh: D800 0041 gives
    // U+FFFD, then "A".
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return out;
}

}  // namespace dravik_qes_core::util
