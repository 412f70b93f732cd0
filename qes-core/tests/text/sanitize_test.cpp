/*
 * Runs sanitize_display_text over a table of inputs with expected outputs, then over one long
 * input where collapsing and cutting meet. The parameterised test body compares one row at a time,
 * and the row's name becomes part of the test's name. Row names therefore have to be unique and
 * made of letters, digits and underscores.
 */
#include "text/sanitize.h"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

// n counts copies of s, not bytes: 120 copies of "ğ" are 120 characters but 240 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// gtest finds this through the namespace of Case, so a failure shows the row's name instead of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SanitizeTable : public testing::TestWithParam<Case> {};

TEST_P(SanitizeTable, Sanitizes) { EXPECT_EQ(sanitize_display_text(GetParam().input), GetParam().expected); }

// A hex escape swallows the hex digits after it, so "\x7F" and "C" stay separate literals. The row
// with a NUL passes the length 5, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Examples, SanitizeTable,
    testing::Values(
        Case{"zero_width_space_dropped", "Ali\u200BVeli", "AliVeli"},
        Case{"line_break_is_blank", "Ali\nVeli", "Ali Veli"},
        Case{"no_break_spaces_collapse", "Ali\u00A0\u00A0Veli", "Ali Veli"},
        Case{"150_letters_cut", repeat("a", 150), repeat("a", 120) + "\u2026"},
        Case{"121_letters_cut", repeat("a", 121), repeat("a", 120) + "\u2026"},
        Case{"120_letters_kept", repeat("a", 120), repeat("a", 120)},
        // The limit counts characters, not bytes.
        Case{"120_turkish_letters_kept", repeat("ğ", 120), repeat("ğ", 120)},
        Case{"121_turkish_letters_cut", repeat("İ", 121), repeat("İ", 120) + "\u2026"},
        Case{"only_dropped_and_white_space", "\u200B \u202E\t\uFEFF\u00A0\u2028", ""},
        Case{"ends_trimmed", "  \t Ali  Veli \r\n", "Ali Veli"},
        Case{"right_to_left_override", "Ali\u202Egnp.exe", "Alignp.exe"},
        Case{"bidi_isolates_dropped", "\u2066Ali\u2069 \u2067Veli\u2069", "Ali Veli"},
        Case{"soft_hyphen_dropped", "Ka\u00ADlem", "Kalem"},
        Case{"nul_and_del_dropped", std::string("A\0B\x7F" "C", 5), "ABC"},
        Case{"c0_control_is_blank", "A\x01" "B\x1F" "C", "A B C"},
        Case{"c1_control_is_blank", "A\u0085B\u009FC", "A B C"},
        Case{"paragraph_separator_is_blank", "A\u2029B", "A B"},
        Case{"arabic_number_signs_dropped", "A\u0600\u0605\u061C\u06DD\u070FB", "AB"},
        Case{"mongolian_vowel_separator_dropped", "A\u180EB", "AB"},
        Case{"word_joiner_range_dropped", "A\u2060\u2064\u206FB", "AB"},
        Case{"annotation_marks_dropped", "A\uFFF9\uFFFA\uFFFBB", "AB"},
        Case{"supplementary_format_dropped", "A\U000110BD\U000110CD\U00013430\U0001343F\U0001BCA0\U0001D173B", "AB"},
        Case{"tag_characters_dropped", "A\U000E0001\U000E0041\U000E007FB", "AB"},
        Case{"other_unicode_spaces_collapse", "A\u2003\u3000\u1680\u202F\u205FB", "A B"},
        Case{"letters_kept", "Çağrı Öztürk (ŞİRKET)", "Çağrı Öztürk (ŞİRKET)"},
        Case{"invalid_utf8_replaced", "A\xFF" "B", "A\uFFFD" "B"},
        Case{"empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Sanitize, CutComesAfterCollapsing) {
  // 200 words of one letter: after collapsing, 120 characters are kept.
  const std::string input = repeat("a \u200B  ", 200);
  const std::string got = sanitize_display_text(input);
  // Sixty copies of "a " are exactly 120 characters, so the kept part ends in a blank and the
  // ellipsis follows it directly.
  EXPECT_EQ(got, repeat("a ", 60).substr(0, 120) + "\u2026");
  // 120 kept characters plus the ellipsis, which is one character but three bytes.
  EXPECT_EQ(util::utf8_length(got), 121u);
}

}  // namespace
}  // namespace dravik_qes_core::text
