// The fast reader against the library reader: the same value wherever it
// answers, and every refusal left to the library reader's wording.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "json/describe.h"
#include "json/library_reader.h"
#include "json/quick_reader.h"
#include "json/strict.h"

namespace {
using namespace dravik_qes_core::json;

// Equal values of equal kinds, members in the same order; floats bit for bit.
bool same(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  return a == b;
}

// Strings where an escape, a non-ASCII character or the closing quotation
// mark falls at every offset around two eight-byte steps.
std::vector<std::string> string_documents() {
  const std::vector<std::string> specials = {"\\\"", "\\\\", "\\/", "\\n", "\\u0001", "\\u00e9", "\\ud83d\\ude00",
                                             "\xc5\x9f", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\x7f"};
  std::vector<std::string> docs;
  for (std::size_t offset = 0; offset < 20; ++offset) {
    std::string doc = "[";
    for (const auto& s : specials) {
      if (doc.size() > 1) doc += ',';
      doc += "\"" + std::string(offset, 'a') + s + std::string(19 - offset, 'b') + s + "\"";
    }
    // The end of the string at every offset too.
    doc += ",\"" + std::string(offset, 'c') + "\"]";
    docs.push_back(doc);
  }
  return docs;
}

std::vector<std::string> documents() {
  std::vector<std::string> docs = {
      R"({"z":1,"a":[true,false,null,"ş"],"m":{"x":-2,"y":1.5,"e":{},"l":[]}})",
      " \t\r\n[ 1 , -1 , 0 , -0 , 0.0 , -0.0 , 1e5 , 1E-5 , 2.5e+3 , 0.1 ] \n",
      "[18446744073709551615,-9223372036854775808,9223372036854775807,1.7976931348623157e308,5e-324,4.9e-324]",
      R"("top-level string")",
      "123",
      "null",
      R"({"k\u0000":"\u0000","\u00e9":"é","\/":"\b\f\r\t"})",
      std::string("{\"data_base64\":\"") + std::string(200000, 'Q') + "\",\"mime\":\"image/png\"}",
      std::string(300, '[') + std::string(300, ']'),
  };
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  docs.push_back(wide + "}");
  for (auto& d : string_documents()) docs.push_back(std::move(d));
  return docs;
}

TEST(QuickReader, ReadsWellFormedDocumentsAsTheLibraryReaderDoes) {
  for (const auto& text : documents()) {
    auto library = parse_with_library(text);
    ASSERT_TRUE(library) << library.error().message << "\n" << text.substr(0, 200);
    auto quick = quick_parse(text);
    auto strict = parse_strict(text);
    ASSERT_TRUE(strict) << text.substr(0, 200);
    EXPECT_TRUE(same(*strict, *library)) << text.substr(0, 200);
    // Only nesting beyond the fast reader's bound goes the slow way.
    if (text[0] == '[' && text[1] == '[') continue;
    ASSERT_TRUE(quick.has_value()) << text.substr(0, 200);
    EXPECT_TRUE(same(*quick, *library)) << text.substr(0, 200);
  }
}

// Every document damaged at every place: the fast reader never accepts what
// the library reader refuses nor reads another value, and parse_strict's
// answer is the library reader's, wording included.
TEST(QuickReader, DamagedDocumentsGetTheLibraryReadersAnswer) {
  const std::vector<std::string> base = {
      R"({"a":[1,-2,3.5e1,true,null],"b":{"c":"x\"y\u00e9\ud83d\ude00"},"d":"ş"})",
      R"([0,-0,"\\",{"k":1,"l":2},[],{}])",
      "\"" + std::string(17, 'x') + "\\n" + std::string(9, 'y') + "\xc5\x9f\"",
  };
  const std::string replacements[] = {"\"", "\\", ",", ":", "}", "]", "{", "[", "\x01", "\x7f", "\xff", "\xc3", "\xed\xa0\x80",
                                      " ", "0", "-", ".", "e", "u", "1e999", "99999999999999999999"};
  std::size_t checked = 0;
  auto check = [&](const std::string& text) {
    auto library = parse_with_library(text);
    auto strict = parse_strict(text);
    auto quick = quick_parse(text);
    ++checked;
    if (!library) {
      EXPECT_FALSE(quick.has_value()) << text;
      ASSERT_FALSE(strict) << text;
      EXPECT_EQ(strict.error().message, library.error().message) << text;
      return;
    }
    ASSERT_TRUE(strict) << text;
    EXPECT_TRUE(same(*strict, *library)) << text;
    if (quick) { EXPECT_TRUE(same(*quick, *library)) << text; }
  };
  for (const auto& doc : base) {
    for (std::size_t i = 0; i <= doc.size(); ++i) {
      check(doc.substr(0, i));
      if (i == doc.size()) continue;
      check(doc.substr(0, i) + doc.substr(i + 1));
      for (const auto& r : replacements) {
        check(doc.substr(0, i) + r + doc.substr(i + 1));
        check(doc.substr(0, i) + r + doc.substr(i));
      }
    }
  }
  EXPECT_GT(checked, 5000u);
}

// An ill-formed byte deep inside a long string: refused, and the position
// names the line and the column of that byte.
TEST(QuickReader, IllFormedUtf8DeepInALongStringIsPlacedExactly) {
  const std::string bad[] = {"\xff", "\xc3(", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x01"};
  for (std::size_t offset = 4090; offset < 4110; offset += 3) {
    for (const auto& b : bad) {
      const std::string prefix = "{\n  \"image\": \"";
      const std::string text = "{\n  \"image\": \"" + std::string(offset, 'A') + b + std::string(5000, 'B') + "\"\n}";
      auto r = parse_strict(text);
      ASSERT_FALSE(r) << offset;
      const std::size_t column = prefix.size() - 2 + offset + 1;  // line 2 starts after "{\n"
      // Where the library stops reading depends on the byte: at it, or at the one after a bad lead byte.
      const std::string at = " at line 2 column " + std::to_string(column);
      const std::string next = " at line 2 column " + std::to_string(column + 1);
      const std::string text_tr = parse_error_text(r.error());
      EXPECT_TRUE(text_tr == "expected value" + at || text_tr == "expected value" + next) << text_tr << " " << offset;
    }
  }
}

}  // namespace
