/*
 * Runs short shell scripts under a time limit and checks which of three outcomes comes back:
 * exited, timed out, or too much output. The helper below spawns the script, hands the child to
 * run_child_bounded and measures the wait. Up to the cap both streams are kept; beyond it, stderr
 * is cut, while stdout turns a finished run into a failure. Upper time bounds include an allowance
 * for a busy machine, while lower bounds are exact.
 */
#include "child/bounded_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kit/lateness.h"

namespace {

using namespace dravik_qes_core::child;
using namespace std::chrono_literals;
using dravik_platform::ChildCommand;
using Clock = std::chrono::steady_clock;

struct Timed {
  ChildRun run;
  Clock::duration took;
  // What a busy machine adds to an upper bound on `took` (kit/lateness.h).
  std::chrono::milliseconds late;
};

Timed bounded(const std::string& script, std::chrono::milliseconds limit) {
  // Starts before the spawn, so delay during the start also counts towards the allowance. The
  // clock for `took` starts after it and covers only the bounded run.
  dravik_test::Lateness lateness;
  ChildCommand c("/bin/sh");
  c.arg("-c").arg(script);
  auto child = dravik_platform::spawn(c);
  EXPECT_TRUE(child.has_value());
  const auto start = Clock::now();
  ChildRun run = run_child_bounded(*child, limit, "test (list)");
  const auto took = Clock::now() - start;
  return Timed{std::move(run), took, lateness.allowance(0ms)};
}

TEST(RunChildBounded, ExactlyTheCapIsKeptWhole) {
  // 1048576 bytes is exactly the cap, the largest stdout that is still returned.
  auto t = bounded("head -c 1048576 /dev/zero; printf e >&2", 30s);
  const auto* exited = t.run.get_if<ChildRun::Exited>();
  ASSERT_NE(exited, nullptr);
  EXPECT_EQ(exited->stdout_bytes.size(), kChildOutputCap);
  EXPECT_EQ(exited->stdout_bytes, std::string(kChildOutputCap, '\0'));
  EXPECT_EQ(exited->stderr_bytes, "e");
  EXPECT_TRUE(exited->status.success());
}

TEST(RunChildBounded, OneByteMoreOnStdoutDropsBothOutputs) {
  auto t = bounded("head -c 1048577 /dev/zero; exit 0", 30s);
  EXPECT_NE(t.run.get_if<ChildRun::OutputTooLarge>(), nullptr);
}

TEST(RunChildBounded, StderrOverflowOnlyCutsStderr) {
  // Five times the cap on stderr. The script still reaches its "ok" and exit code 4, so the
  // surplus must be read and dropped; left unread, it would fill the pipe and block the child.
  auto t = bounded("head -c 5242880 /dev/urandom >&2; printf ok; exit 4", 30s);
  const auto* exited = t.run.get_if<ChildRun::Exited>();
  ASSERT_NE(exited, nullptr);
  EXPECT_EQ(exited->stderr_bytes.size(), kChildOutputCap);
  EXPECT_EQ(exited->stdout_bytes, "ok");
  EXPECT_EQ(exited->status.code, 4);
}

TEST(RunChildBounded, HangingChildIsKilledAtTheLimitWithItsOutputSoFar) {
  auto t = bounded("printf 'DRAVIK_LOADED\\n'; printf 'partial' >&2; sleep 60", 1500ms);
  const auto* timed_out = t.run.get_if<ChildRun::TimedOut>();
  ASSERT_NE(timed_out, nullptr);
  EXPECT_EQ(timed_out->stdout_bytes, "DRAVIK_LOADED\n");
  EXPECT_EQ(timed_out->stderr_bytes, "partial");
  // The limit must not fire early. The upper bound only has to stay far below the 60 seconds the
  // script would sleep.
  EXPECT_GE(t.took, 1500ms);
  EXPECT_LT(t.took, 5s + t.late);
}

TEST(RunChildBounded, FloodThenHangIsStillKilledAtTheDeadline) {
  // Stdout passes the cap, but the child never ends by itself, so the timeout wins over
  // OutputTooLarge and the output comes back cut to the cap.
  auto t = bounded("head -c 3000000 /dev/zero; sleep 60", 1500ms);
  const auto* timed_out = t.run.get_if<ChildRun::TimedOut>();
  ASSERT_NE(timed_out, nullptr);
  EXPECT_EQ(timed_out->stdout_bytes.size(), kChildOutputCap);
  EXPECT_LT(t.took, 5s + t.late);
}

TEST(RunChildBounded, QuickExitIsNoticedAtOnce) {
  auto t = bounded("exit 0", 30s);
  ASSERT_NE(t.run.get_if<ChildRun::Exited>(), nullptr);
  // Far below the 30 second limit, so the return must come from noticing the exit and not from
  // waiting out the time.
  EXPECT_LT(t.took, 400ms + t.late);
}

TEST(RunChildBounded, APipeTakenByTheCallerCountsAsEmpty) {
  ChildCommand c("/bin/sh");
  c.arg("-c").arg("printf out; printf err >&2");
  auto child = dravik_platform::spawn(c);
  ASSERT_TRUE(child.has_value());
  // Taken before the run, so run_child_bounded finds no stdout to read. That gives an empty text
  // and not an error, and stderr is still collected.
  auto taken = child->take_stdout();
  ChildRun run = run_child_bounded(*child, 10s, "test");
  const auto* exited = run.get_if<ChildRun::Exited>();
  ASSERT_NE(exited, nullptr);
  EXPECT_EQ(exited->stdout_bytes, "");
  EXPECT_EQ(exited->stderr_bytes, "err");
}

TEST(RunChildBounded, StdinIsClosedFirst) {
  // cat ends only at end of input. With stdin left open it would hold the script until the limit
  // and "done" would never be printed.
  auto t = bounded("cat; echo done", 10s);
  const auto* exited = t.run.get_if<ChildRun::Exited>();
  ASSERT_NE(exited, nullptr);
  EXPECT_EQ(exited->stdout_bytes, "done\n");
}

TEST(DurationText, WholeSecondsMillisecondsAndFractions) {
  // Whole seconds stay seconds, even 60; shorter spans use milliseconds; other values become a
  // decimal without trailing zeros, so 1050ms reads 1.05s. Zero counts as whole seconds.
  EXPECT_EQ(duration_text(12s), "12s");
  EXPECT_EQ(duration_text(60s), "60s");
  EXPECT_EQ(duration_text(500ms), "500ms");
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(1050ms), "1.05s");
  EXPECT_EQ(duration_text(0ms), "0s");
}

}  // namespace
