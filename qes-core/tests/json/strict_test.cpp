#include "json/strict.h"

#include <gtest/gtest.h>

#include <time.h>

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

// Objects nested past the fast reader's depth are read by the library reader alone: every member kept, in order,
// a repeated key still refused at any depth.
TEST(StrictJson, DeepObjectsKeepTheirMembers) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += R"({"b":)" + std::to_string(i) + R"(,"a":)";
  text += "null";
  for (int i = 0; i < 300; ++i) text += "}";
  auto v = parse_strict(text);
  ASSERT_TRUE(v) << v.error().message;
  const dravik_qes_core::json::Value* at = &*v;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(at->is_object());
    ASSERT_EQ(at->size(), 2u);
    EXPECT_EQ(at->begin().key(), "b");
    EXPECT_EQ(at->at("b").get<int>(), i);
    at = &at->at("a");
  }
  EXPECT_TRUE(at->is_null());
  std::string repeated = text;
  repeated.replace(repeated.rfind(R"("a":null)"), 8, R"("b":null)");
  auto refused = parse_strict(repeated);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("duplicate key \"b\""), std::string::npos);
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A large answer with its defect at the end is read a second time to describe the refusal; that read stays linear
// in the members (a lookup per member made it quadratic: minutes of processor time for this text, where a linear
// read takes well under a second even with the test build's checks).
TEST(StrictJson, LateDefectInALargeObjectIsRefusedInLinearWork) {
  std::string text = "{";
  for (int i = 0; i < 80000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  text += ",}";
  const double start = thread_cpu_seconds();
  auto r = parse_strict(text);
  const double spent = thread_cpu_seconds() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("column " + std::to_string(text.size())), std::string::npos) << r.error().message;
  EXPECT_LT(spent, 20.0);
}

}  // namespace
