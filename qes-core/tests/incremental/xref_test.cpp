// startxref reading, the cross-reference section and trailer, and the ByteRange placeholder that never overflows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "incremental/xref.h"

namespace {

using namespace dravik_qes_core::incremental;

TEST(FindStartxref, Forms) {
  EXPECT_EQ(find_startxref("...startxref\n1234\n%%EOF"), 1234u);
  EXPECT_EQ(find_startxref("startxref\n1\nstartxref \t\f 77"), 77u);
  EXPECT_FALSE(find_startxref("startxref\n  \n%%EOF"));
  EXPECT_FALSE(find_startxref("no marker"));
  EXPECT_FALSE(find_startxref("startxref 99999999999999999999999"));
  EXPECT_TRUE(prev_section_is_table("abc\n xref\n", 3));
  EXPECT_FALSE(prev_section_is_table("abc12 0 obj", 3));
  EXPECT_FALSE(prev_section_is_table("abc", 3));
}

// Between the keyword and the offset only PDF white space may stand, and the digits must end the token: the
// writer reads the offset as readers that keep to the format do. A comment, VT, NEL or NO-BREAK SPACE there,
// or digits run into other bytes, give none (these rows once read an offset past them; the new revision's
// /Prev then named a table that no reader had used).
TEST(FindStartxref, OnlyPdfWhiteSpaceThenDigits) {
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> offset;
  };
  const Case cases[] = {
      {std::string("startxref\0 42\n%%EOF", 19), 42u},
      {"startxref\r\n42\r\n%%EOF", 42u},
      {"startxref\n42%%EOF", 42u},
      {"startxref\n42", 42u},
      {"startxref\xA0" "42\n%%EOF", std::nullopt},
      {"startxref \xA0 42\n%%EOF", std::nullopt},
      {"startxref\x0B" "42", std::nullopt},
      {"startxref\x85" "42", std::nullopt},
      {"startxref\n1\nstartxref\xA0" "77", std::nullopt},
      {"startxref %x\n42\n%%EOF", std::nullopt},
      {"startxref\n1234abc\n%%EOF", std::nullopt},
      {"startxref42\n%%EOF", std::nullopt},
      {"xstartxref 42\n%%EOF", 42u},
      {"startxref 9223372036854775808", 9223372036854775808ull},
      {"startxref 18446744073709551615\n%%EOF", 18446744073709551615ull},
      {"startxref 18446744073709551616\n%%EOF", std::nullopt},
      {"startxref +42", std::nullopt},
      {"startxref -42", std::nullopt},
      {"startxref \x80" "42", std::nullopt},
      {"startxref abc 42", std::nullopt},
      {"startxref", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_startxref(c.bytes), c.offset) << testing::PrintToString(c.bytes);
}

TEST(PrevSectionIsTable, OnlyPdfWhiteSpaceBeforeTheKeyword) {
  EXPECT_TRUE(prev_section_is_table(std::string("..\0\t\f xref\n", 11), 2));
  EXPECT_FALSE(prev_section_is_table("..\xA0xref\n", 2));
}

TEST(IncrementalXref, SubsectionsAndTrailer) {
  std::string s = incremental_xref_write({{12, 500}, {1, 100}, {13, 600}, {7, 300}}, 1000, 14, "1 0 R",
                                         std::string("5 0 R"), "[<AA><AA>]", 42);
  EXPECT_EQ(s,
            "xref\n0 1\n0000000000 65535 f \n1 1\n0000000100 00000 n \n7 1\n0000000300 00000 n \n12 2\n"
            "0000000500 00000 n \n0000000600 00000 n \ntrailer\n<</Size 14/Root 1 0 R/Info 5 0 R/ID [<AA><AA>]/Prev "
            "42>>\nstartxref\n1000\n%%EOF\n");
  std::string t = incremental_xref_write({{5, 1}, {6, 2}, {7, 3}}, 9, 8, "1 0 R", std::nullopt, "[]", 0);
  EXPECT_NE(t.find("xref\n0 1\n0000000000 65535 f \n5 3\n"), std::string::npos);
  EXPECT_EQ(t.find("/Info"), std::string::npos);
}

TEST(ByteRange, TextIsPaddedAndNeverLongerThanThePlaceholder) {
  auto t = byte_range_text(1234, 5678, 90);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "0 1234 5678 90                    ");
  EXPECT_EQ(t->size(), kByteRangePlaceholder.size());
  EXPECT_TRUE(byte_range_text(9999999999, 9999999999, 9999999999));
  // A file of 10^10 bytes or more would need more room: refused, never written past the placeholder.
  // Large files fit while the digits do; beyond, the text is refused instead of
  // being written past the placeholder.
  EXPECT_TRUE(byte_range_text(10000000000ull, 10000032770ull, 5));
  auto big = byte_range_text(10000000000ull, 10000032770ull, 123456789);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "ByteRange does not fit its placeholder");

  std::string buf = std::string("input ") + std::string(kByteRangePlaceholder) + " tail /ByteRange [" +
                    std::string(kByteRangePlaceholder) + "]";
  std::string before_input = buf.substr(0, 40);
  ASSERT_TRUE(byte_range_patch(buf, *t, 41));
  EXPECT_EQ(buf.substr(0, 40), before_input);  // the earlier copy (in the input) is untouched
  EXPECT_NE(buf.find("[0 1234 5678 90"), std::string::npos);
  std::string none = "nothing here";
  EXPECT_EQ(byte_range_patch(none, *t).error(), "ByteRange placeholder not found");
}

}  // namespace
