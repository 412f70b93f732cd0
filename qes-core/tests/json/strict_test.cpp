#include "json/strict.h"

#include <gtest/gtest.h>

namespace {
using dravik_qes_core::json::parse_strict;

TEST(StrictJson, KeepsMemberOrderAndValues) {
  auto v = parse_strict(R"({"z":1,"a":[true,null,"ş"],"m":{"x":-2,"y":1.5}})");
  ASSERT_TRUE(v) << v.error().message;
  std::vector<std::string> keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ((*v)["a"][2].get<std::string>(), "ş");
  EXPECT_EQ((*v)["m"]["x"].get<int>(), -2);
}

TEST(StrictJson, RefusesWhatLenientReadersAccept) {
  struct Case {
    std::string text;
    const char* needle;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {R"({"a":1,"a":2})", "duplicate key"},
      {R"({"o":{"k":1,"k":1}})", "duplicate key"},
      {R"([{"k":1},{"k":1,"k":2}])", "duplicate key"},
      {"{\"a\":18446744073709551616}", "out of range"},
      {"{\"a\":-9223372036854775809}", "out of range"},
      {"{\"a\":1e400}", "overflow"},
      {"{} x", ""},
      {"{\"a\":\"\xFF\"}", ""},
      {"", ""},
      {"{\"a\":1,}", ""},
      // The library's own reader stops at a NUL byte as if the text ended there.
      {std::string("\"a\"\0\0}", 6), "NUL byte at byte 3"},
      {std::string("{\"a\":1}\0", 8), "NUL byte at byte 7"},
      {std::string("[1,\0 2]", 7), "NUL byte"},
      {std::string("{\"a\":\"x\0y\"}", 11), "NUL byte"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().message.find(c.needle), std::string::npos) << v.error().message;
    EXPECT_EQ(v.error().message.rfind("json: ", 0), 0u);
  }
}

TEST(StrictJson, SameKeyInSiblingObjectsIsFine) {
  EXPECT_TRUE(parse_strict(R"([{"k":1},{"k":2}])"));
  EXPECT_TRUE(parse_strict(R"({"k":{"k":{"k":1}}})"));
}

TEST(StrictJson, BoundsNesting) {
  EXPECT_TRUE(parse_strict(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(parse_strict(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
