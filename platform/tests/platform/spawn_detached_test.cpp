/*
 * Starts real child processes through spawn_detached and checks what they receive: arguments, open
 * descriptors and signal settings. Each shell child writes its findings to a file in the fixture's
 * temporary folder, and the test polls for that file and compares its text. A program that cannot
 * be started must instead come back as an error in the result. A separate test checks the form of
 * a captured stack trace.
 */
#include "kit/wait_until.h"
#include "platform/spawn_detached.h"
#include "platform/stack_trace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The detached child writes its file under a temporary name and renames it, so a file that exists is whole.
std::string wait_for_file(const fs::path& p) {
  // When the wait gives up, the empty string makes the caller's text checks fail.
  if (!dravik_test::wait_until([&] { return fs::exists(p); })) return {};
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SpawnDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/dravik-spawn-XXXXXX";
    // mkdtemp replaces the X's in place, so templ must be a writable array and is copied to dir_
    // only afterwards.
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SpawnDetached, PassesArgumentsVerbatimWithoutAShell) {
  // Shell syntax in an argument must arrive as plain text.
  fs::path out = dir_ / "out.txt";
  // After sh -c the first extra argument becomes $0 (the output path), so this text is $1 and x'y
  // is $2. If a shell parsed it, touch would create the pwned file.
  std::string hostile = "a b;$(touch " + (dir_ / "pwned").string() + ")`id`";
  auto r = dravik_platform::spawn_detached(
      {"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", out.string(), hostile, "x'y"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(wait_for_file(out), hostile + "|x'y");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(SpawnDetached, ChildGetsOnlyStandardDescriptorsAndDefaultSignals) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  struct sigaction old {};
  struct sigaction ign {};
  // An ignored signal stays ignored across exec, so the child would inherit this unless the spawn
  // resets it.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);

  fs::path out = dir_ / "fds.txt";
  auto r = dravik_platform::spawn_detached(
      {"/bin/sh", "-c",
       "ls /proc/self/fd | sort -n | tr '\\n' ' ' > \"$0.tmp\"; grep SigIgn /proc/self/status >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
       out.string()});
  // Undone before the assertions: a failing ASSERT returns at once and would leave SIGPIPE ignored
  // for later tests.
  sigaction(SIGPIPE, &old, nullptr);
  ::close(leaked);
  ASSERT_TRUE(r) << r.error();
  std::string text = wait_for_file(out);
  // 0, 1, 2 and the descriptor ls itself opens to read the folder.
  EXPECT_TRUE(text.starts_with("0 1 2 3 ")) << text;
  // An inherited descriptor 3 would push the one ls opens to 4.
  EXPECT_EQ(text.find(" 4 "), std::string::npos) << text;
  auto at = text.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << text;
  // The label with its tab is 8 characters, followed by 16 hex digits. Signal n is bit n-1, so
  // SIGPIPE (13) is mask 0x1000.
  unsigned long long ignored = std::stoull(text.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << text;
}

TEST_F(SpawnDetached, MissingProgramIsReportedWithItsName) {
  auto r = dravik_platform::spawn_detached({"dravik-no-such-program-xyz", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dravik-no-such-program-xyz: No such file or directory");
  EXPECT_FALSE(dravik_platform::spawn_detached({}));
}

TEST(StackTrace, NamesTheFrames) {
  std::string trace = dravik_platform::capture_stack_trace();
  EXPECT_TRUE(trace.starts_with("#0 ")) << trace;
  EXPECT_NE(trace.find('\n'), std::string::npos);
}

}  // namespace
