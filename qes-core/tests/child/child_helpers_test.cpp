/*
 * Checks the small helpers around child processes: turning a child's error text into a diagnosis,
 * choosing the environment it gets, finding the programs to start, and guarding a running child.
 * The text helpers are tested on plain strings, while the environment and guard tests spawn real
 * programs. For the environment, child_env comes before the caller's own settings. A guard takes
 * the child over by move, so its state is then read through the guard.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "child/child_diagnosis.h"
#include "child/child_env.h"
#include "child/child_guard.h"
#include "child/child_paths.h"
#include "kit/lateness.h"
#include "pkcs11/token_worker_error.h"
#include "platform/bounded_wait.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::child;
using namespace std::chrono_literals;
using dravik_platform::ChildCommand;

TEST(ClassifyChildFailure, CategoriesAndReturnValueNames) {
  struct Case {
    std::string text;
    std::string diagnosis;
  };
  // stderr_len counts bytes: "çözüm yok" has 9 characters, three of them two bytes long, which
  // gives 12. Return value names must stand alone as words, and each is listed once in
  // alphabetical order, so CKR_ARGUMENTS_BAD comes before CKR_PIN_LOCKED although the text has
  // them the other way round. The category search ignores case.
  const std::vector<Case> cases = {
      {"", "diag=none stderr_len=0"},
      {"dyld: Library not loaded: @rpath/x", "diag=DYLIB_MISSING stderr_len=34"},
      {"image not found; wrong architecture", "diag=DYLIB_MISSING stderr_len=35"},  // the earlier row wins
      {"WARNING: loading libcrypto in an unsafe way", "diag=LIBCRYPTO_UNSAFE_LOAD stderr_len=43"},
      {"code signature invalid", "diag=DYLIB_SIGNATURE_REJECTED stderr_len=22"},
      {"mach-o, but Incompatible Architecture", "diag=DYLIB_WRONG_ARCH stderr_len=37"},
      {"login failed CKR_PIN_INCORRECT", "diag=none ckr=CKR_PIN_INCORRECT stderr_len=30"},
      {"XCKR_PIN_INCORRECT", "diag=none stderr_len=18"},   // preceded by a capital letter
      {"CKR_PIN_INCORRECT_X", "diag=none stderr_len=19"},  // followed by "_"
      {"CKR_PIN_INCORRECT2 then CKR_PIN_INCORRECT.", "diag=none ckr=CKR_PIN_INCORRECT stderr_len=42"},
      {"CKR_PIN_LOCKED and CKR_ARGUMENTS_BAD", "diag=none ckr=CKR_ARGUMENTS_BAD,CKR_PIN_LOCKED stderr_len=36"},
      {"a(CKR_DEVICE_ERROR)b CKR_DEVICE_ERROR", "diag=none ckr=CKR_DEVICE_ERROR stderr_len=37"},
      {"çözüm yok", "diag=none stderr_len=12"},  // length in bytes
  };
  for (const auto& c : cases) EXPECT_EQ(classify_child_failure(c.text), c.diagnosis) << c.text;
}

TEST(ClassifyChildFailure, NeverEchoesTheChildsWords) {
  // The child's text may hold a PIN or a serial number. The diagnosis is built from fixed category
  // names, known return value names and a length, so neither can reach a log through it.
  const std::string secret = "PIN 987654 for token SERIAL-XYZ";
  EXPECT_EQ(classify_child_failure(secret).find("987654"), std::string::npos);
  EXPECT_EQ(classify_child_failure(secret).find("SERIAL"), std::string::npos);
}

TEST(BadCpuType, ExactCaseOnly) {
  auto hit = bad_cpu_type("sh: x: Bad CPU type in executable");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, TokenWorkerError(TokenWorkerError::ModuleArch{ModuleArchError::NoCommonArch}));
  // Unlike the category search above, this match is case-sensitive.
  EXPECT_FALSE(bad_cpu_type("bad cpu type in executable").has_value());
  EXPECT_FALSE(bad_cpu_type("").has_value());
}

TEST(ChildEnv, WithholdsTrialTokenVerifyChildAndLoaderVariables) {
  dravik_test::ScopedEnv a("DRAVIK_MODULE_TRIAL_TOKEN", "abc");
  dravik_test::ScopedEnv b("DRAVIK_VERIFY_CHILD", "1");
  dravik_test::ScopedEnv c("LD_PRELOAD", "/tmp/evil.so");
  dravik_test::ScopedEnv d("DYLD_FRAMEWORK_PATH", "/x");
  // The bare prefix with nothing after it is withheld too, while the lower-case name on the next
  // line is passed on.
  dravik_test::ScopedEnv e("DYLD_", "short");
  dravik_test::ScopedEnv f("dyld_lower", "kept");
  dravik_test::ScopedEnv g("DRAVIK_KEEP_ME", "kept");

  ChildCommand command("/usr/bin/env");
  // Must come before the caller's env() call: the removal then hits the inherited value, and the
  // value set afterwards reaches the child.
  child_env(command);
  command.env("DRAVIK_MODULE_TRIAL_TOKEN", "set-after");  // a caller's own setting stays
  auto child = dravik_platform::spawn(command);
  ASSERT_TRUE(child.has_value());
  dravik_platform::BoundedWaitOptions o;
  o.limit = 10s;
  const auto r = dravik_platform::wait_bounded(*child, o);
  const std::string& out = r.out.bytes;
  EXPECT_NE(out.find("DRAVIK_MODULE_TRIAL_TOKEN=set-after\n"), std::string::npos);
  EXPECT_EQ(out.find("DRAVIK_VERIFY_CHILD"), std::string::npos);
  EXPECT_EQ(out.find("LD_PRELOAD"), std::string::npos);
  EXPECT_EQ(out.find("DYLD_FRAMEWORK_PATH"), std::string::npos);
  EXPECT_EQ(out.find("\nDYLD_="), std::string::npos);
  // The kept variables show that the child inherits the rest of the environment instead of
  // starting from an empty one.
  EXPECT_NE(out.find("dyld_lower=kept\n"), std::string::npos);
  EXPECT_NE(out.find("DRAVIK_KEEP_ME=kept\n"), std::string::npos);
}

TEST(ChildPaths, SealrunnerBesideTheRunningProgram) {
  // Resolves the link to the real file, so the expected paths hold even when the test is started
  // through a symbolic link.
  const auto exe = std::filesystem::canonical("/proc/self/exe");
  auto own = own_exe_for_child();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, exe.string());
  auto sr = sealrunner_path();
  ASSERT_TRUE(sr.has_value());
  // The expected path comes from the directory of the running program, so neither the working
  // directory nor PATH plays a part.
  EXPECT_EQ(*sr, (exe.parent_path() / "sealrunner").string());
}

TEST(ChildGuard, ZeroDurationStillAsksOnce) {
  ChildCommand c("/bin/sh");
  c.arg("-c").arg("exit 0").stdin_mode(dravik_platform::Stdio::Null);
  auto child = dravik_platform::spawn(c);
  ASSERT_TRUE(child.has_value());
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  ChildGuard guard(std::move(*child), counter);
  // Gives the shell time to end. The zero wait that follows must then still report the end instead
  // of giving up without looking.
  EXPECT_TRUE(guard.wait_until(5s));  // ended
  EXPECT_TRUE(guard.wait_until(0ms));
}

TEST(ChildGuard, RunningChildIsNotWaitedForBeyondTheDurationAndIsKilled) {
  ChildCommand c("/bin/sh");
  c.arg("-c").arg("sleep 60");
  auto child = dravik_platform::spawn(c);
  ASSERT_TRUE(child.has_value());
  ChildGuard guard(std::move(*child), nullptr);
  dravik_test::Lateness lateness;
  const auto start = std::chrono::steady_clock::now();
  // With the child still asleep, a zero wait answers false at once, and the next call gives up
  // after its 200 ms.
  EXPECT_FALSE(guard.wait_until(0ms));
  EXPECT_FALSE(guard.wait_until(200ms));
  // The two waits add up to about 200 ms, so 2 seconds leaves room but would still expose a wait
  // for the 60 second sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, lateness.allowance(2s));
  guard.terminate_and_reap();
  // Reaping is part of the call: the exit status is there as soon as it returns, and the signal
  // shows that the child was killed and did not end by itself.
  EXPECT_TRUE(guard.child().reaped());
  ASSERT_TRUE(guard.child().status().has_value());
  EXPECT_EQ(guard.child().status()->signal, SIGKILL);
}

}  // namespace
