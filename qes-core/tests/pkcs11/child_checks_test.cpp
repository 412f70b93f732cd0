/*
 * Covers the helpers used around a child process: the path and route checks made before a launch,
 * the backward scan of its output, and the search of an environment for DYLD_ names. Both scans
 * work the same way: each call advances a cursor and yields the next hit, and an empty optional
 * ends the loop. Inputs are literals except in the last test, which goes through the real process
 * environment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/dyld_env.h"
#include "pkcs11/child_output.h"
#include "pkcs11/child_program.h"
#include "support/temp_dir.h"

namespace dravik_qes_core::pkcs11 {
namespace {

TEST(ChildProgram, AbsolutePathRequired) {
  auto ok = require_absolute_child_path("/usr/bin/sealrunner");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (ChildLaunch{"/usr/bin/sealrunner", false}));
  auto relative = require_absolute_child_path("bin/sealrunner");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), TokenWorkerError(TokenWorkerError::DerParse{"child program path must be absolute"}));
  EXPECT_EQ(pkcs11::token_worker_error_text(relative.error()), "DER parse error: child program path must be absolute");
}

// Flags 0 and 2 pass, 1 gives RouteArchMismatch and 3 is refused too. The path is checked first,
// so "rel" with flag 1 reports DerParse and not the mismatch.
TEST(ChildProgram, RouteFlag) {
  EXPECT_TRUE(checked_child_program("/x/sealrunner", 0).has_value());
  EXPECT_TRUE(checked_child_program("/x/sealrunner", 2).has_value());
  auto mismatch = checked_child_program("/x/sealrunner", 1);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(),
            TokenWorkerError(TokenWorkerError::ModuleArch{pkcs11::ModuleArchError::RouteArchMismatch}));
  EXPECT_FALSE(checked_child_program("/x/sealrunner", 3).has_value());
  EXPECT_TRUE(checked_child_program("rel", 1).error().is<TokenWorkerError::DerParse>());
}

// Drains the cursor, so the result runs from the last line to the first. Lines keep their newline.
std::vector<std::string> lines_backwards(std::string_view text) {
  std::vector<std::string> out;
  LineCursor c(text);
  while (auto l = next_line_from_end(c)) out.emplace_back(*l);
  return out;
}

TEST(ChildOutput, LinesFromTheEnd) {
  // A final newline closes its line and does not open an empty one, hence two entries and not
  // three.
  EXPECT_EQ(lines_backwards("a\nb\n"), (std::vector<std::string>{"b\n", "a\n"}));
  EXPECT_EQ(lines_backwards("a\nb"), (std::vector<std::string>{"b", "a\n"}));
  EXPECT_EQ(lines_backwards("a\n\nb\n"), (std::vector<std::string>{"b\n", "\n", "a\n"}));
  EXPECT_EQ(lines_backwards("\n"), (std::vector<std::string>{"\n"}));
  EXPECT_EQ(lines_backwards(""), (std::vector<std::string>{}));
}

TEST(ChildOutput, LastBase64Line) {
  EXPECT_EQ(last_base64_line("<<DRAVIK_SIG>>\r\nAAEC/+8=\r\n"), "AAEC/+8=");
  EXPECT_EQ(last_base64_line("<<DRAVIK_SIG>>\nAAEC/+8=\nlog line with blanks\n"), "AAEC/+8=");
  // "bareword" consists of base64 characters in a valid length, so the scan takes it over the
  // earlier line; the blanks in the case above rule that log line out.
  EXPECT_EQ(last_base64_line("<<DRAVIK_SIG>>\nAAEC/+8=\nbareword\n"), "bareword");
  EXPECT_EQ(last_base64_line("  QUJD  \n\n   \n"), "QUJD");
  EXPECT_EQ(last_base64_line("no-base64: here\n<<M>>\n"), std::nullopt);
  EXPECT_EQ(last_base64_line(""), std::nullopt);
}

TEST(DyldEnv, FindsExactPrefixOnly) {
  // The bare prefix counts as a match, while other letter case or a leading character does not.
  child::EnvCursor cursor{{{"PATH", "/bin"},
                    {"DYLD_", "x"},
                    {"dyld_insert", "y"},
                    {"DYLD_INSERT_LIBRARIES", "/evil.dylib"},
                    {"XDYLD_A", "z"}},
                   0};
  std::vector<std::string> found;
  while (auto v = child::scrub_dyld_env(cursor)) found.push_back(v->name + "=" + v->value);
  EXPECT_EQ(found, (std::vector<std::string>{"DYLD_=x", "DYLD_INSERT_LIBRARIES=/evil.dylib"}));
}

TEST(DyldEnv, ReadsTheProcessEnvironment) {
  dravik_test::ScopedEnv set("DYLD_LIBRARY_PATH", "/tmp/evil");
  auto cursor = child::current_environment();
  // Accumulated with |= because the real environment may hold further DYLD_ variables before or
  // after this one.
  bool seen = false;
  while (auto v = child::scrub_dyld_env(cursor)) seen |= v->name == "DYLD_LIBRARY_PATH" && v->value == "/tmp/evil";
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
