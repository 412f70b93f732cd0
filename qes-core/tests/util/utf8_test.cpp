#include "util/utf8.h"

#include <gtest/gtest.h>

namespace {
using namespace dravik_qes_core::util;

TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"Müdür İşçi ğ", true},
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"abc\xE2\x82", false},               // truncated
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("Müdür"), "Müdür");
}

TEST(Utf8, DecodeEncodeRoundTripAndLength) {
  std::string s = "Şule ğ 😀";
  auto cps = utf8_decode(s);
  ASSERT_TRUE(cps);
  EXPECT_EQ(cps->size(), 8u);
  EXPECT_EQ(utf8_length(s), 8u);
  EXPECT_EQ(utf8_encode(*cps), s);
  EXPECT_FALSE(utf8_decode("\xC3"));
}

}  // namespace
