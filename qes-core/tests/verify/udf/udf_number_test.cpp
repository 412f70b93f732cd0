// The decimal reader of UDF attributes: sign, fraction, exponent, the infinity and not-a-number words, Unicode
// white space around, and nothing of the locale or hexadecimal forms.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "verify/udf/number.h"

namespace {

namespace u = dravik_qes_core::verify::udf;

TEST(UdfNumber, Grammar) {
  struct Case {
    const char* text;
    std::optional<double> parsed;  // NaN is written as the string below
    bool finite;
  };
  const Case cases[] = {
      {"+1.5", 1.5, true},          {" -2e3 ", -2000.0, true},   {".5", 0.5, true},        {"5.", 5.0, true},
      {"1E+2", 100.0, true},        {"-0", -0.0, true},          {"\xC2\xA0" "12\xE3\x80\x80", 12.0, true},
      {"0x10", std::nullopt, false}, {"1e", std::nullopt, false}, {"1,5", std::nullopt, false},
      {"", std::nullopt, false},    {".", std::nullopt, false},  {"++1", std::nullopt, false},
      {"1 2", std::nullopt, false}, {"1e-400", 0.0, true},       {"1e400", INFINITY, false},
      {"-Infinity", -INFINITY, false}, {"inf", INFINITY, false}, {"infinit", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(u::udf_parse_number(c.text), c.parsed);
    EXPECT_EQ(u::udf_number(std::string_view(c.text)).has_value(), c.finite);
  }
  const auto nan = u::udf_parse_number("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_FALSE(u::udf_number(std::string_view("nan")));
  EXPECT_FALSE(u::udf_number(std::nullopt));
  EXPECT_EQ(u::udf_trim("\t\n x \xE2\x80\xA8"), "x");
}

}  // namespace
