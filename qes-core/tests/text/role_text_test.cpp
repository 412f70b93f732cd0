/*
 * Checks how role_text_normalize cleans or refuses a role text, and how nfc composes characters. A
 * table row names one of three outcomes, and the shared test body picks its checks by the type
 * held in the variant. The remaining tests fix the error texts and numbers, show that a second
 * pass changes nothing, and call nfc directly.
 */
#include "text/role_text.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace dravik_qes_core::text {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// What a call should give: a text, no role, or one of the two refusals.
struct NoRole {};
using Expected = std::variant<std::string, NoRole, RoleTextError>;

struct Case {
  const char* name;
  std::string input;
  Expected expected;
};

// Keeps failure output short, as some inputs run to hundreds of characters.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoleTextTable : public testing::TestWithParam<Case> {};

TEST_P(RoleTextTable, Normalizes) {
  const Case& c = GetParam();
  // The result has two layers: the outer one holds a refusal or a success, and a success may hold
  // no text when there is no role. The outer layer has to be checked before the inner one is read.
  const auto got = role_text_normalize(c.input);
  if (const auto* text = std::get_if<std::string>(&c.expected)) {
    // The message after << is built only when the check fails, so error() is not called on a
    // success. The checks below use **got in the same way.
    ASSERT_TRUE(got.has_value()) << role_text_error_text(got.error());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, *text);
  } else if (std::holds_alternative<NoRole>(c.expected)) {
    ASSERT_TRUE(got.has_value()) << role_text_error_text(got.error());
    EXPECT_FALSE(got->has_value()) << **got;
  } else {
    // Stops here if the text was accepted, because there is no error to compare in that case.
    ASSERT_FALSE(got.has_value()) << **got;
    EXPECT_EQ(got.error(), std::get<RoleTextError>(c.expected));
  }
}

// The longest accepted text: one more letter is refused as too long.
const std::string k255 = repeat("a", 255);

// Length counts after blanks are trimmed and collapsed: 127 letters, three blanks and 127 letters
// are 257 characters but end as 255 and pass, while 128, one blank and 127 make 256 and fail. When
// a text has two faults, the one met first from the left decides: a tab in tenth place gives
// UnsupportedCharacter, but one in place 290 gives TooLong, as the limit is passed before it. Two
// slashes are refused only when they touch, so "A/ /B" passes.
INSTANTIATE_TEST_SUITE_P(
    Examples, RoleTextTable,
    testing::Values(
        Case{"blanks_collapse", "  Müdür   Yardımcısı ", std::string("Müdür Yardımcısı")},
        Case{"decomposed_umlauts", "Mu\u0308du\u0308r", std::string("Müdür")},
        Case{"slash_between_words", "Başkan/Üye", std::string("Başkan/Üye")},
        Case{"double_slash", "A//B", RoleTextError::UnsupportedCharacter},
        Case{"slash_blank_slash", "A/ /B", std::string("A/ /B")},
        Case{"tab", "Ön\tAd", RoleTextError::UnsupportedCharacter},
        Case{"spanish_enye", "Señor", RoleTextError::UnsupportedCharacter},
        Case{"256_letters", repeat("a", 256), RoleTextError::TooLong},
        Case{"three_blanks", "   ", NoRole{}},
        Case{"empty", "", NoRole{}},
        Case{"genel_mudur", "  Genel   Müdür  ", std::string("Genel Müdür")},
        Case{"255_letters", k255, k255},
        Case{"255_letters_then_blanks", k255 + "    ", k255},
        Case{"leading_blanks_not_counted", "   " + k255, k255},
        Case{"256_with_one_inner_blank", repeat("a", 128) + " " + repeat("a", 127), RoleTextError::TooLong},
        Case{"255_with_one_inner_blank", repeat("a", 127) + "   " + repeat("a", 127),
             repeat("a", 127) + " " + repeat("a", 127)},
        // 255 two-byte letters: the limit counts characters, not bytes.
        Case{"255_turkish_letters", repeat("ş", 255), repeat("ş", 255)},
        Case{"256_turkish_letters", repeat("ğ", 256), RoleTextError::TooLong},
        Case{"tab_early_in_long_text", repeat("a", 9) + "\t" + repeat("a", 290), RoleTextError::UnsupportedCharacter},
        Case{"tab_late_in_long_text", repeat("a", 289) + "\t" + repeat("a", 10), RoleTextError::TooLong},
        Case{"line_feed_between_words", "Genel\nMüdür", RoleTextError::UnsupportedCharacter},
        Case{"no_break_space", "Genel\u00A0Müdür", RoleTextError::UnsupportedCharacter},
        Case{"zero_width_space", "Genel\u200BMüdür", RoleTextError::UnsupportedCharacter},
        Case{"decomposed_dotted_capital_i", "I\u0307mza", std::string("\u0130mza")},
        Case{"decomposed_s_cedilla", "Bas\u0327kan", std::string("Başkan")},
        Case{"dotless_and_dotted_kept_apart", "İıIi", std::string("İıIi")},
        Case{"no_case_folding", "GENEL müdür", std::string("GENEL müdür")},
        Case{"circumflex_a", "Kâtip", std::string("Kâtip")},
        Case{"a_umlaut", "Ärzte", RoleTextError::UnsupportedCharacter},
        Case{"euro", "100€", RoleTextError::UnsupportedCharacter},
        Case{"asterisk", "A*B", RoleTextError::UnsupportedCharacter},
        Case{"equals", "A=B", RoleTextError::UnsupportedCharacter},
        Case{"square_brackets", "[A]", RoleTextError::UnsupportedCharacter},
        Case{"accepted_punctuation", "#1 %50 & +2 _x", std::string("#1 %50 & +2 _x")},
        Case{"all_punctuation", ".,;:!?'\"()-/&%+#_", std::string(".,;:!?'\"()-/&%+#_")},
        Case{"all_letters_and_digits",
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzÇçĞğİıÖöŞşÜüÂâÎîÛû0123456789",
             std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzÇçĞğİıÖöŞşÜüÂâÎîÛû0123456789")},
        Case{"slash_after_blank_after_slash_at_end", "A/ /", std::string("A/ /")},
        Case{"triple_slash", "A///B", RoleTextError::UnsupportedCharacter},
        Case{"leading_double_slash", "//A", RoleTextError::UnsupportedCharacter},
        // Compatibility forms are not folded: NFC keeps the full-width letter.
        Case{"full_width_letter", "\uFF21", RoleTextError::UnsupportedCharacter},
        Case{"stray_combining_mark", "A\u0301", RoleTextError::UnsupportedCharacter},
        Case{"nul_byte", std::string("A\0B", 3), RoleTextError::UnsupportedCharacter},
        Case{"invalid_utf8", "Ba\xFFkan", RoleTextError::UnsupportedCharacter},
        Case{"overlong_slash", "A\xC0\xAF", RoleTextError::UnsupportedCharacter}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RoleTextError, EnglishTexts) {
  EXPECT_EQ(role_text_error_text(RoleTextError::UnsupportedCharacter),
            "role text contains an unsupported or invisible character");
  EXPECT_EQ(role_text_error_text(RoleTextError::TooLong), "role text is too long");
}

// Pins the numbers behind the enumerators, so a reordering or an insertion in front fails here.
TEST(RoleTextError, WireBytes) {
  EXPECT_EQ(static_cast<int>(RoleTextError::UnsupportedCharacter), 0);
  EXPECT_EQ(static_cast<int>(RoleTextError::TooLong), 1);
}

// Normalizing a result again must give the same text. The inputs cover collapsed blanks, composed
// letters and slashes parted by a blank, where a second pass could still find something to change.
TEST(RoleText, NormalizedTextIsAFixedPoint) {
  for (const std::string input : {"  Genel  Müdür ", "I\u0307l Mu\u0308du\u0308ru\u0308", "A/ /B"}) {
    const auto once = role_text_normalize(input);
    // Both layers are checked, since **once needs a success that also holds a text.
    ASSERT_TRUE(once.has_value() && once->has_value()) << input;
    const auto twice = role_text_normalize(**once);
    ASSERT_TRUE(twice.has_value() && twice->has_value());
    EXPECT_EQ(**twice, **once);
  }
}

TEST(Nfc, ComposesAndReplacesBadBytes) {
  EXPECT_EQ(nfc("I\u0307stanbul"), "\u0130stanbul");
  EXPECT_EQ(nfc("already composed: Çağrı"), "already composed: Çağrı");
  EXPECT_EQ(nfc(""), "");
  // Compatibility characters stay: this is the canonical form only.
  EXPECT_EQ(nfc("\uFB01"), "\uFB01");
  // A byte that is not UTF-8 becomes U+FFFD and its neighbours stay. The literal is split because
  // b is a hex digit and would be read as part of the escape.
  EXPECT_EQ(nfc("a\xFF" "b"), "a\uFFFD" "b");
}

}  // namespace
}  // namespace dravik_qes_core::text
