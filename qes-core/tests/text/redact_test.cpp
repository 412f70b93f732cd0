/*
 * Checks which digits redact_ids replaces with asterisks and that the rest of the text stays as it
 * was. Each table row runs as its own named test through one shared body, which compares both the
 * text and its length. A separate test covers input that is not UTF-8, where the length check of
 * the table is not used.
 */
#include "text/redact.h"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RedactTable : public testing::TestWithParam<Case> {};

TEST_P(RedactTable, Masks) {
  const Case& c = GetParam();
  const std::string got = redact_ids(c.input);
  EXPECT_EQ(got, c.expected);
  // One asterisk stands for one digit, so the length in characters must not change.
  EXPECT_EQ(util::utf8_length(got), util::utf8_length(c.input));
}

// A run of ten or more digits is masked and one of nine stays. Right after PNOTR-, TINTR- or
// IDCTR-, in upper or lower case, a single digit is enough. The prefix reaches only the run that
// touches it: in pnotr-12a45 the 12 is masked, and the 45 behind the letter stays.
INSTANTIATE_TEST_SUITE_P(
    Examples, RedactTable,
    testing::Values(
        Case{"tckn", "TCKN 12345678901", "TCKN ***********"},
        Case{"pnotr_short_run", "seri PNOTR-1234", "seri PNOTR-****"},
        Case{"lower_case_prefix_stops_at_letter", "pnotr-12a45", "pnotr-**a45"},
        Case{"phone_parts", "tel 555 1234", "tel 555 1234"},
        Case{"nine_digits", "no 123456789", "no 123456789"},
        Case{"ten_digits", "no 1234567890", "no **********"},
        Case{"tintr_one_digit", "TINTR-7", "TINTR-*"},
        Case{"idctr_mixed_case", "iDcTr-42 x", "iDcTr-** x"},
        Case{"prefix_not_right_before_digits", "PNOTR- 1234", "PNOTR- 1234"},
        Case{"prefix_without_hyphen", "PNOTR1234", "PNOTR1234"},
        Case{"unknown_prefix", "VATTR-1234", "VATTR-1234"},
        Case{"several_runs", "a 12345678901 b 12 c 98765432109", "a *********** b 12 c ***********"},
        Case{"run_at_start_and_end", "12345678901x1234567890", "***********x**********"},
        Case{"turkish_around", "Şahıs TC: 12345678901 ğ", "Şahıs TC: *********** ğ"},
        // Only ASCII digits count: Arabic-Indic and full-width digits stay.
        Case{"arabic_indic_digits", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660",
             "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660"},
        Case{"full_width_digits", "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\uFF19\uFF10",
             "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\uFF19\uFF10"},
        Case{"empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The first literal is split after \xFF because a hex escape takes in every hex digit that
// follows, and the 1 would become part of it.
TEST(Redact, MasksBesideBytesThatAreNotUtf8) {
  // Bad bytes are kept as they are; only the digits change.
  EXPECT_EQ(redact_ids("\xFF" "12345678901\xFE"), "\xFF***********\xFE");
}

}  // namespace
}  // namespace dravik_qes_core::text
