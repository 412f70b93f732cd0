// find_bytes answers as std::string_view::find does, on the cases a byte scan meets.
#include "util/byte_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using dravik_qes_core::util::find_bytes;

TEST(FindBytes, AnswersAsStringViewFind) {
  std::string nul_text("a\0/Contents\0b", 13);
  const std::string big = std::string(100000, '/') + "/Contents <00>" + std::string(5000, 'C') + "/Contents";
  struct Row {
    std::string hay;
    std::string needle;
    std::size_t from;
  };
  const Row rows[] = {
      {"", "", 0},
      {"", "x", 0},
      {"abc", "", 0},
      {"abc", "", 3},
      {"abc", "", 4},
      {"abc", "abcd", 0},
      {"abc", "c", 2},
      {"abc", "c", 3},
      {"abc", "c", 7},
      {"/Con/Contents", "/Contents", 0},
      {"/Contents/Contents", "/Contents", 1},
      {"/Contents/Contents", "/Contents", 9},
      {"/Contents/Contents", "/Contents", 10},
      {"xx/Contents", "/Contents", 2},
      {"xx/Contents", "/Contents", 3},
      {nul_text, std::string("\0/C", 3), 0},
      {big, "/Contents", 0},
      {big, "/Contents", 100001},
      {big, "/Contents <00>", 100001},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(find_bytes(r.hay, r.needle, r.from), std::string_view(r.hay).find(r.needle, r.from))
        << "needle '" << r.needle << "' from " << r.from << " in " << r.hay.size() << " bytes";
  }
}

}  // namespace
