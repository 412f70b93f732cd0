/*
 * Checks a JSON writer that appends to a caller's string against the tree writer and the strict
 * reader. Strings are compared byte for byte with dump_compact of the repaired text, nesting with
 * one expected literal, and floats with their expected spellings. The tests also read output back
 * through parse_strict, so a change in the reader or in dump_compact can fail them as well.
 */
#include "json/text_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/strict.h"
#include "json/write.h"

namespace {
namespace j = dravik_qes_core::json;

TEST(JsonTextWriter, StringsCarryDumpCompactEscapesAndNeverInvalidUtf8) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x1f\b\f\n\r\t and nul ") + '\0' + " end",
      "del \x7f stays",
      "Türkçe İĞŞ ğüşıöç €𝄞",
      "bad \xFF byte",
      "cut \xE2\x82 sequence",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80",
      "\xF4\x90\x80\x80 above U+10FFFF",
  };
  for (const auto& text : cases) {
    // Starting from a non-empty string shows that append_string adds to what is there instead of
    // replacing it; substr(7) below drops the seven bytes of "prefix:".
    std::string out = "prefix:";
    j::append_string(out, text);
    ASSERT_EQ(out.rfind("prefix:", 0), 0u);
    const std::string written = out.substr(7);
    // The same bytes as the one writer gives for the repaired text.
    auto dumped = j::dump_compact(j::Value(j::valid_text(text)));
    ASSERT_TRUE(dumped) << dumped.error().message;
    EXPECT_EQ(written, *dumped);
    // And the strict reader takes it back as that repaired text.
    auto back = j::parse_strict(written);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->get<std::string>(), j::valid_text(text));
  }
  // EF BF BD is U+FFFD in UTF-8. The literals are split before "b" because a hex escape would
  // otherwise take the b as one more digit.
  EXPECT_EQ(j::valid_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(j::valid_text("ok ş"), "ok ş");
}

TEST(JsonTextWriter, PutsCommasBetweenEntriesAndElementsOnly) {
  std::string out;
  j::TextWriter w(out);
  w.begin_object();
  w.key("a");
  w.unsigned_number(18446744073709551615u);
  w.key("b");
  w.begin_array();
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, and
  // the minus sign would apply only after it.
  w.signed_number(-9223372036854775807 - 1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.null();
  w.boolean(false);
  w.end_array();
  w.key("c");
  w.begin_object();
  w.key("d");
  w.string("e");
  w.end_object();
  w.key("f");
  w.boolean(true);
  w.end_object();
  EXPECT_EQ(out, R"({"a":18446744073709551615,"b":[-9223372036854775808,{},[],null,false],"c":{"d":"e"},"f":true})");
  EXPECT_TRUE(j::parse_strict(out));
}

TEST(JsonTextWriter, Float32IsShortestWithAFractionAndNullWhenNotFinite) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{50.0F, "50.0"},   {42.5F, "42.5"},     {33.33F, "33.33"}, {0.1F, "0.1"},
                        {-0.0F, "-0.0"},   {1e20F, "1e+20"},    {3.4028235e38F, "3.4028235e+38"},
                        {1e-45F, "1e-45"}, {16777216.0F, "16777216.0"}};
  for (const Case& c : cases) {
    std::string out;
    j::TextWriter w(out);
    w.begin_array();
    w.float32_number(c.value);
    // As the second element it also covers the comma before a null.
    w.float32_number(std::numeric_limits<float>::infinity());
    w.end_array();
    EXPECT_EQ(out, std::string("[") + c.text + ",null]");
    // Read back as a double and narrowed, it is the same 32-bit value.
    const auto parsed = j::parse_strict(out);
    ASSERT_TRUE(parsed);
    // Floating-point equality treats -0.0 and 0.0 as equal, so the sign of zero is held only by
    // the text comparison above.
    EXPECT_EQ(static_cast<float>((*parsed)[0].get<double>()), c.value) << c.text;
  }
}

}  // namespace
