/*
 * Compares dump_pretty and dump_compact byte for byte with Python's json.dumps over shared
 * samples, and checks that invalid UTF-8 comes back as an error value. Our side parses each sample
 * with parse_strict first while Python reads the raw text, so a mismatch can come from the reader
 * or the writer. The comparisons are skipped where the interpreter is absent.
 */
#include "json/write.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::json;

const char* kPython = "/usr/bin/python3";

// Python's own json.dumps over the same text, as the reference for our bytes.
std::string python_dumps(const std::string& json_text, const char* args) {
  // Both streams are used as bytes with explicit UTF-8, so the locale plays no part, and write
  // adds no final newline. `args` is pasted in as Python source.
  std::string script =
      "import json,sys\n"
      "v=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "sys.stdout.buffer.write(json.dumps(v," + std::string(args) + ").encode('utf-8'))\n";
  auto r = dravik_test::run_command({kPython, "-c", script}, json_text);
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

const char* kSamples[] = {
    R"({})",
    R"([])",
    R"({"a":{},"b":[],"c":[{}],"d":[[]]})",
    R"({"s":"tab\there \"q\" \\ / \u0001 \u001f \u007f ş İ 😀 \u2028","n":null,"t":true,"f":false})",
    R"({"ints":[0,-1,18446744073709551615,-9223372036854775808]})",
    R"({"floats":[1.5,-0.0,0.1,100.0,1e15,1e16,1.5e20,0.0001,0.00001,1e-7,123456789.123,2.5e-300,1.7976931348623157e308]})",
    R"({"deep":{"a":{"b":[1,{"c":[2,3]}]}},"z":"son"})",
};

TEST(JsonWrite, PrettyIsByteEqualToPythonIndent2) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  for (const char* sample : kSamples) {
    auto v = parse_strict(sample);
    ASSERT_TRUE(v) << sample;
    auto ours = dump_pretty(*v);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, python_dumps(sample, "indent=2,ensure_ascii=False")) << sample;
  }
}

TEST(JsonWrite, CompactIsByteEqualToPythonWithoutSpaces) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  for (const char* sample : kSamples) {
    auto v = parse_strict(sample);
    ASSERT_TRUE(v);
    auto ours = dump_compact(*v);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, python_dumps(sample, "separators=(',',':'),ensure_ascii=False")) << sample;
  }
}

TEST(JsonWrite, InvalidUtf8IsAnErrorNotAnException) {
  Value v = Value::object();
  // The value is built directly because parse_strict would refuse these bytes before the writer
  // saw them.
  v["bad"] = std::string("\xFF\xFE");
  auto out = dump_compact(v);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message.rfind("json: ", 0), 0u);
}

}  // namespace
