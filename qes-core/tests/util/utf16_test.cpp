#include "util/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dravik_qes_core::util::utf16_decode_lossy;

TEST(Utf16DecodeLossy, ByteOrdersPairsAndLoneSurrogates) {
  struct Case {
    std::string le;  // little-endian bytes; the big-endian case swaps each pair
    std::u32string want;
  };
  const Case cases[] = {
      {std::string("A\0\x5F\x01", 4), U"A\u015F"},                        // "Aş"
      {std::string("\x3D\xD8\x00\xDE", 4), U"\U0001F600"},                // a pair
      {std::string("\x3D\xD8" "A\0", 4), U"\uFFFDA"},                     // high without low
      {std::string("\x00\xDE" "B\0", 4), U"\uFFFDB"},                     // low alone
      {std::string("\x3D\xD8", 2), U"\uFFFD"},                            // high at the end
      {std::string("C\0\x41", 3), U"C"},                                   // odd last byte ignored
      {std::string(), U""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_decode_lossy(c.le, true), c.want);
    std::string be = c.le;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(utf16_decode_lossy(be, false), c.want);
  }
}

}  // namespace
