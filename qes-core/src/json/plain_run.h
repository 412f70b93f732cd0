// Finds where a run of string bytes that need no attention ends, eight bytes
// at a time: image data makes strings megabytes long, and a byte-by-byte loop
// over them was most of the time spent on a bundle.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dravik_qes_core::json {

// The first byte from `p` on that is '"', '\\' or a control character below
// 0x20, or, when `stop_at_non_ascii`, above 0x7F; `end` when there is none.
inline const char* plain_run_end(const char* p, const char* end, bool stop_at_non_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t high_mask = stop_at_non_ascii ? kHighs : 0;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // A lane flags when its byte is below 0x20 or equal to '"' or '\\'. Borrows
    // only run from a flagged lane towards more significant ones, so the least
    // significant flagged lane is exact.
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    const std::uint64_t flags = (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                                 ((backslash - kOnes) & ~backslash) | (x & high_mask)) &
                                kHighs;
    if (flags != 0) {
      // On a big-endian machine borrows run towards earlier bytes: the bytes are looked at one by one.
      if constexpr (std::endian::native != std::endian::little) break;
      return p + std::countr_zero(flags) / 8;
    }
    p += 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\' || (stop_at_non_ascii && c >= 0x80)) return p;
  }
  return end;
}

}  // namespace dravik_qes_core::json
