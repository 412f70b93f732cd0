/*
 * Feeds texts to escape_log_text and compares the whole output with the expected string. Each
 * table row becomes a test of its own: the instantiation hands a Case to the fixture, and the
 * shared body passes on its input and limit. The rows cover control and invisible characters,
 * their unescaped neighbours, bad bytes and the cut at the limit.
 */
#include "text/escape_log.h"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string input;
  // Counted in characters. The dots of a cut text come on top, so a limit of 5 can give eight
  // characters.
  std::size_t limit;
  std::string expected;
};

// GoogleTest finds this by the argument type and prints the row name instead of the raw members.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EscapeLogTable : public testing::TestWithParam<Case> {};

TEST_P(EscapeLogTable, Escapes) {
  const Case& c = GetParam();
  EXPECT_EQ(escape_log_text(c.input, c.limit), c.expected);
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. In escape_pushes_over_limit the five characters become six, and the cut after
// the fifth splits the escape and leaves a lone backslash.
INSTANTIATE_TEST_SUITE_P(
    Examples, EscapeLogTable,
    testing::Values(
        Case{"plain", "Çağrı imzaladı", 100, "Çağrı imzaladı"},
        Case{"tab_newline_return", "a\tb\nc\rd", 100, "a\\tb\\nc\\rd"},
        Case{"backslash_doubled", "C:\\x", 100, "C:\\\\x"},
        Case{"right_to_left_override", "abc\u202Efdp.exe", 100, "abc\\u{202e}fdp.exe"},
        Case{"zero_width_space", "a\u200Bb", 100, "a\\u{200b}b"},
        Case{"nul", std::string("a\0b", 3), 100, "a\\u{0}b"},
        Case{"other_c0", "\x01\x1B\x1F", 100, "\\u{1}\\u{1b}\\u{1f}"},
        Case{"del_and_c1", "\x7F\u0085\u009F", 100, "\\u{7f}\\u{85}\\u{9f}"},
        Case{"arabic_letter_mark", "\u061C", 100, "\\u{61c}"},
        Case{"separators_and_embeddings", "\u2028\u2029\u202A", 100, "\\u{2028}\\u{2029}\\u{202a}"},
        Case{"isolates", "\u2060\u2066\u2069", 100, "\\u{2060}\\u{2066}\\u{2069}"},
        Case{"byte_order_mark", "\uFEFF", 100, "\\u{feff}"},
        // Characters just outside the escaped ranges stay.
        Case{"neighbours_kept", "\u200A\u2027\u202F\u206A\u00A0", 100, "\u200A\u2027\u202F\u206A\u00A0"},
        Case{"bad_bytes_replaced", "a\xFF", 100, "a\uFFFD"},
        Case{"exactly_at_limit", "abcde", 5, "abcde"},
        Case{"over_limit", "abcdef", 5, "abcde..."},
        // The limit applies to the escaped text.
        Case{"escape_pushes_over_limit", "abcd\n", 5, "abcd\\..."},
        Case{"limit_counts_characters", "ğğğğğğ", 3, "ğğğ..."},
        Case{"zero_limit", "a", 0, "..."},
        Case{"empty", "", 0, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(EscapeLog, LongTextCutAfterLimit) {
  const std::string got = escape_log_text(repeat("x", 600), 500);
  EXPECT_EQ(got, repeat("x", 500) + "...");
}

}  // namespace
}  // namespace dravik_qes_core::text
