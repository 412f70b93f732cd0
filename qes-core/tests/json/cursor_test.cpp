/*
 * Tests the pull reader for JSON, with parse_strict as the reference for what is accepted and
 * which value results. Small helpers run a cursor over a whole text, holding or skipping its
 * value, and call finish so that bytes left after it count as a fault. Other tests walk containers
 * step by step: next_key or next_element announces an item, and its value must be held, skipped or
 * walked before the next call. The remaining tests turn held values into ranged integers or listed
 * names and check the message, path and byte offset of errors.
 */
#include "json/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/strict.h"

namespace {
namespace j = dravik_qes_core::json;

// Reads one whole text with the cursor, holding the value.
j::Read<j::Value> hold_all(std::string_view text) {
  j::Cursor c(text);
  auto held = c.hold();
  if (!held) return std::unexpected(held.error());
  // hold stops at the end of one value, so without this step a text such as {} x would pass.
  if (auto end = c.finish(); !end) return std::unexpected(end.error());
  return std::move(held->value);
}

// The same text, only skipped.
bool skip_all(std::string_view text) {
  j::Cursor c(text);
  // finish runs only when skip succeeded, so a fault in either step gives false.
  return c.skip() && c.finish();
}

// Depth 2 gives [[]], so the argument is exactly the number of containers open at the innermost
// point.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonCursor, AcceptsAndRefusesExactlyWhatParseStrictDoes) {
  const std::vector<std::string> texts = {
      R"({"z":1,"a":[true,null,"ş"],"m":{"x":-2,"y":1.5}})",
      R"( [ 1 , -0 , 0.5e-3 , 18446744073709551615 , -9223372036854775808 ] )",
      R"("\u00e7\ud83d\ude00\n\t\"\\\/")",
      "\"\xF0\x9F\x98\x80 \xC3\xA7\"",
      "1e-400",
      "-1e-400",
      "0." + std::string(400, '0') + "1",
      "1e-99999999999999999999999",
      "1" + std::string(400, '0') + "e-10",
      "1" + std::string(400, '0') + ".5",
      "-0.0000001e+400",
      "{}",
      "[]",
      nested(512),
      // Refused:
      nested(513),
      "\xEF\xBB\xBF{}",
      R"({"a":1,"a":2})",
      R"([{"k":{"x":1,"x":2}}])",
      "18446744073709551616",
      "-9223372036854775809",
      "1e400",
      "{} x",
      "{} {}",
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      R"("\ud800")",
      R"("\udc00x")",
      "\"a\x01\"",
      R"("\x")",
      "",
      "   ",
      "{\"a\":1,}",
      "[1,]",
      "[01]",
      "[1.]",
      "[-]",
      "tru",
      "{\"a\" 1}",
      "{1:2}",
      "[\"abc",
  };
  // The verdict for a text comes from parse_strict and not from its place in the list, so a new
  // row needs no expected result of its own.
  for (const auto& text : texts) {
    auto expected = j::parse_strict(text);
    auto got = hold_all(text);
    ASSERT_EQ(expected.has_value(), got.has_value())
        << text.substr(0, 60) << " -> " << (got ? std::string("accepted") : j::read_error_text(got.error()));
    // Skipping has to check as strictly as holding; otherwise a repeated key or a bad byte inside
    // a member nobody reads would go unnoticed.
    EXPECT_EQ(skip_all(text), got.has_value()) << text.substr(0, 60);
    if (got) {
      EXPECT_EQ(*got, *expected) << text.substr(0, 60);
      // The same number kinds: unsigned without a sign, signed with one, float with a fraction or exponent.
      EXPECT_EQ(got->dump(), expected->dump()) << text.substr(0, 60);
    }
  }
}

TEST(JsonCursor, ErrorsGiveTheByteOffsetOfTheFault) {
  // Offsets count bytes from zero and mark where the faulty token or byte begins. In
  // {"ab":1,"ab":2} the second key's opening quote is byte 8, an integer out of range is placed at
  // its first digit, and a text that ends too soon is placed at its length, 6 for the row with the
  // missing brace.
  struct Case {
    std::string text;
    std::size_t offset;
    const char* needle;
  } cases[] = {
      {"\xEF\xBB\xBF{}", 0, "byte-order mark"},
      {R"({"ab":1,"ab":2})", 8, "duplicate field `ab`"},
      {"[1, 2, \"x\xFFy\"]", 9, "invalid UTF-8"},
      {"[1, 99999999999999999999]", 4, "integer out of range"},
      {"{\"a\":1} 7", 8, "trailing characters"},
      {"{\"a\":1", 6, "EOF"},
      {"[1 2]", 3, "expected `,` or `]`"},
  };
  for (const auto& c : cases) {
    auto got = hold_all(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().offset, c.offset) << c.text << ": " << got.error().message;
    EXPECT_NE(got.error().message.find(c.needle), std::string::npos) << got.error().message;
  }
}

TEST(JsonCursor, PullsMembersAndElementsAndRefusesARepeatedKey) {
  const std::string text = R"( {"name":"x","list":[1,{"deep":[2]},3],"skip":{"a":[{}]},"n":null} )";
  j::Cursor c(text);
  ASSERT_TRUE(c.begin_object());
  std::vector<std::string> keys;
  for (;;) {
    // Three outcomes have to be told apart: an error, success with no key at the end of the
    // object, and success with a name. That is why the result is dereferenced twice to reach the
    // name.
    auto key = c.next_key();
    ASSERT_TRUE(key) << j::read_error_text(key.error());
    if (!*key) break;
    keys.push_back(**key);
    if (**key == "list") {
      ASSERT_TRUE(c.begin_array());
      std::vector<std::string> elements;
      while (true) {
        // False marks the end of the array and also leaves it, so the outer loop can go straight
        // on to the next key.
        auto more = c.next_element();
        ASSERT_TRUE(more);
        if (!*more) break;
        // Holding takes the whole element, nested containers included, so {"deep":[2]} arrives as
        // one value and its key is not seen by the outer walk.
        auto held = c.hold();
        ASSERT_TRUE(held);
        elements.push_back(held->value.dump());
      }
      EXPECT_EQ(elements, (std::vector<std::string>{"1", R"({"deep":[2]})", "3"}));
    } else if (**key == "name") {
      auto held = c.hold();
      ASSERT_TRUE(held);
      EXPECT_EQ(held->value, "x");
      // Counted from the start of the text, not of the object: the space is byte 0, the brace 1,
      // the key 2 to 7, the colon 8 and the value 9.
      EXPECT_EQ(held->offset, 9u);
    } else {
      // A null member still has a value to consume, so n comes through here just as skip does.
      ASSERT_TRUE(c.skip());
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "list", "skip", "n"}));
  EXPECT_TRUE(c.finish());

  // A key repeated in an object walked member by member, even when its first value was skipped.
  j::Cursor twice(R"({"kind":1,"other":2,"kind":3})");
  ASSERT_TRUE(twice.begin_object());
  ASSERT_TRUE(twice.next_key());
  ASSERT_TRUE(twice.skip());
  ASSERT_TRUE(twice.next_key());
  ASSERT_TRUE(twice.skip());
  // The repeat is found while reading the key, before its value is touched. Byte 20 is the opening
  // quote of the second kind.
  auto third = twice.next_key();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "duplicate field `kind`");
  EXPECT_EQ(third.error().offset, 20u);
  // Once failed, the cursor stays failed.
  EXPECT_FALSE(twice.skip());
  EXPECT_FALSE(twice.finish());
}

TEST(JsonCursor, NestingBoundCountsOpenContainersAndHeldOnes) {
  // 511 arrays opened one by one, then a held value two deep: 513 in all.
  std::string text = nested(511);
  // Position 511 lies just behind the last opening bracket, which makes [[]] the first element of
  // the innermost array.
  text.insert(511, "[[]],");
  j::Cursor c(text);
  for (int i = 0; i < 511; ++i) ASSERT_TRUE(c.begin_array());
  ASSERT_TRUE(c.next_element());
  auto held = c.hold();
  // The held value is only two deep by itself, so hold must count on from the arrays already open
  // and not start again at zero.
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "nesting too deep");
}

TEST(JsonCursor, ErrorTextCarriesPathAndOffset) {
  // The path grows from the inside out, as an error does when it is handed up through the callers:
  // bits, then [1].bits, then warnings[1].bits. A dot is put before a key but not before an index.
  // The calls are made on a moved error, so the result has to be assigned back.
  j::ReadError e{"invalid value: integer `-1`, expected u32", {}, 42};
  e = std::move(e).in_key("bits");
  e = std::move(e).in_index(1);
  e = std::move(e).in_key("warnings");
  e = std::move(e).in_index(0);
  e = std::move(e).in_key("signatures");
  EXPECT_EQ(e.path, "signatures[0].warnings[1].bits");
  EXPECT_EQ(j::read_error_text(e), "json: signatures[0].warnings[1].bits: invalid value: integer `-1`, expected u32 at byte 42");
  // With an empty path, its part of the text and the colon after it are left out.
  EXPECT_EQ(j::read_error_text(j::ReadError{"trailing characters", {}, 3}), "json: trailing characters at byte 3");
}

j::Held held_of(std::string_view text) {
  j::Cursor c(text);
  auto h = c.hold();
  EXPECT_TRUE(h) << text;
  // The check above does not stop the test, so a failed read yields an empty Held instead of
  // dereferencing an error.
  return h ? std::move(*h) : j::Held{};
}

TEST(JsonCursor, HeldNumbersKeepTheirRanges) {
  // An empty column means that reader must refuse the text. 4294967296 is one too large for u32
  // but fits both 64-bit kinds. The written form decides as well: 1.0 and 1e2 are whole numbers in
  // value, yet all four refuse them as floats.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u32;
    std::optional<std::int64_t> i32;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  } cases[] = {
      {"0", 0, 0, 0, 0},
      {"4294967295", 4294967295u, std::nullopt, 4294967295, 4294967295u},
      {"4294967296", std::nullopt, std::nullopt, 4294967296, 4294967296u},
      {"-1", std::nullopt, -1, -1, std::nullopt},
      {"2147483647", 2147483647u, 2147483647, 2147483647, 2147483647u},
      {"-2147483648", std::nullopt, -2147483648LL, -2147483648LL, std::nullopt},
      {"-2147483649", std::nullopt, std::nullopt, -2147483649LL, std::nullopt},
      {"9223372036854775807", std::nullopt, std::nullopt, INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt, 9223372036854775808u},
      {"-9223372036854775808", std::nullopt, std::nullopt, INT64_MIN, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, std::nullopt, UINT64_MAX},
      {"1.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const j::Held h = held_of(c.text);
    auto u32 = j::held_u32(h);
    auto i32 = j::held_i32(h);
    auto i64 = j::held_i64(h);
    auto u64 = j::held_u64(h);
    EXPECT_EQ(u32.has_value(), c.u32.has_value()) << c.text;
    // Both sides are tested so that a mismatch, already reported above, does not dereference an
    // empty value and the remaining rows still run.
    if (u32 && c.u32) {
      EXPECT_EQ(*u32, *c.u32);
    }
    EXPECT_EQ(i32.has_value(), c.i32.has_value()) << c.text;
    if (i32 && c.i32) {
      EXPECT_EQ(*i32, *c.i32);
    }
    EXPECT_EQ(i64.has_value(), c.i64.has_value()) << c.text;
    if (i64 && c.i64) {
      EXPECT_EQ(*i64, *c.i64);
    }
    EXPECT_EQ(u64.has_value(), c.u64.has_value()) << c.text;
    if (u64 && c.u64) {
      EXPECT_EQ(*u64, *c.u64);
    }
  }
  EXPECT_EQ(j::held_u32(held_of("4294967296")).error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(j::held_u32(held_of("1.5")).error().message, "invalid type: floating point `1.5`, expected u32");
  // The leading blank is not part of the value, so the error points at the minus sign.
  EXPECT_EQ(j::held_u32(held_of(" -1")).error().offset, 1u);
}

TEST(JsonCursor, HeldNamesTakeAStringOrAMapOfOneNameToNull) {
  static constexpr std::string_view names[] = {"GECERLI", "DOGRULANAMADI", "GECERSIZ"};
  // The index is the position in the list of names, so GECERSIZ gives 2. Matching is
  // case-sensitive. A map counts only with a single key whose value is null; a known name with the
  // value 1, two names or an empty map are refused.
  struct Case {
    const char* text;
    std::optional<std::size_t> index;
    const char* message;
  } cases[] = {
      {R"("GECERLI")", 0, ""},
      {R"("GECERSIZ")", 2, ""},
      {R"({"DOGRULANAMADI":null})", 1, ""},
      {R"("gecerli")", std::nullopt,
       "unknown variant `gecerli`, expected one of `GECERLI`, `DOGRULANAMADI`, `GECERSIZ`"},
      {R"({"gecerli":null})", std::nullopt, "unknown variant `gecerli`"},
      {R"({"GECERLI":1})", std::nullopt, "invalid value: map"},
      {R"({"GECERLI":null,"GECERSIZ":null})", std::nullopt, "invalid value: map"},
      {R"({})", std::nullopt, "invalid value: map"},
      {R"(2)", std::nullopt, "invalid type: integer `2`"},
      {R"(null)", std::nullopt, "invalid type: null"},
  };
  for (const auto& c : cases) {
    auto got = j::held_name(held_of(c.text), names);
    ASSERT_EQ(got.has_value(), c.index.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.index);
    } else {
      // Only a part of the message is compared, which lets a row give just the beginning of a long
      // list of names.
      EXPECT_NE(got.error().message.find(c.message), std::string::npos) << got.error().message;
    }
  }
  static constexpr std::string_view two[] = {"BUNDLED", "USER_ADDED"};
  // Two names are joined by "or", while the three in the message above are listed after "one of"
  // with commas.
  EXPECT_EQ(j::expected_names_text(two), "`BUNDLED` or `USER_ADDED`");
}

}  // namespace
