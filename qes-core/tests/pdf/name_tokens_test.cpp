// The first name token among asked names, however escaped, and nothing that only looks like one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pdf/name_tokens.h"

namespace {

using dravik_qes_core::pdf::first_name_token;
constexpr std::size_t npos = std::string_view::npos;

TEST(NameTokens, FirstAskedNameAnyEscape) {
  struct Case {
    std::string bytes;
    std::size_t at;
  };
  const Case cases[] = {
      {"<< /TransformMethod /DocMDP >>", 20},
      {"<< /TransformMethod /Doc#4DDP >>", 20},
      {"<< /TransformMethod /Doc#4dDP>>", 20},
      {"/Lock<</P 1>>", 0},
      {"<< /Locked true /DocMDPs 1 /Lok 2 >>", npos},
      {"(a /DocMDP inside a string)", 3},
      {"/Type/ObjStm", 5},
      {"/L#6fck", 0},
      {"/Doc#4", npos},
      {"", npos},
      {"/", npos},
  };
  for (const Case& c : cases) EXPECT_EQ(first_name_token(c.bytes, {"DocMDP", "Lock", "ObjStm"}), c.at) << c.bytes;
}

}  // namespace
