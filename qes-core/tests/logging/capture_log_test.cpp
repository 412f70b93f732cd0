// The test kit's log capture: what a child logs comes back, and a child that ends badly fails the test that
// asked, so that a check a body makes by its exit status is never lost.
#include "kit/log_capture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "logging/log.h"

namespace {

namespace fs = std::filesystem;
using dravik_test::capture_log;
using dravik_test::ChildHome;

TEST(CaptureLog, AnswersWhatTheChildLoggedThroughTheFilter) {
  // The filter names one target and a lowest level, so of the three lines only the first passes:
  // the second is below info and the third has a target that is not listed.
  const std::string log = capture_log("kit::capture=info", [] {
    dravik_qes_core::logging::info("kit::capture", "kept {}", 1);
    dravik_qes_core::logging::debug("kit::capture", "below the filter");
    dravik_qes_core::logging::warn("kit::other", "another target");
  });
  EXPECT_NE(log.find("kept 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("below the filter"), std::string::npos) << log;
  EXPECT_EQ(log.find("another target"), std::string::npos) << log;
}

TEST(CaptureLog, AChildThatEndsBadlyFailsTheTest) {
  struct Case {
    const char* what;
    void (*body)();
    const char* failure;
  };
  // Three ways to end: a status the body chose, a signal (SIGABRT is 6) and an exception that
  // leaves the body, reported as status 1.
  const Case cases[] = {
      {"an exit status of its own", [] { ::_exit(3); }, "the child ended with status 3"},
      {"an abort", [] { std::abort(); }, "the child ended with signal 6"},
      {"an exception", [] { throw std::runtime_error("boom"); }, "the child ended with status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds only if the call records exactly one non-fatal failure whose text contains
    // `c.failure`.
    EXPECT_NONFATAL_FAILURE(capture_log("info", c.body), c.failure);
  }
}

TEST(CaptureLog, TheChildHasAFreshHomeOrTheCallersAsAsked) {
  // The process id keeps runs at the same time apart.
  const fs::path mine = fs::temp_directory_path() / ("dravik-capture-home-" + std::to_string(::getpid()));
  fs::create_directories(mine);
  const char* old = std::getenv("HOME");
  // Copied, because setenv may invalidate the pointer getenv returned.
  const std::string old_home = old ? old : "";
  ::setenv("HOME", mine.c_str(), 1);
  auto write_mark = [] { std::ofstream(fs::path(std::getenv("HOME")) / "mark") << "x"; };
  capture_log("info", write_mark);
  // Looked at before the second run, which writes the same file name.
  const bool fresh_left_a_mark = fs::exists(mine / "mark");
  capture_log("info", write_mark, ChildHome::Inherited);
  const bool inherited_left_a_mark = fs::exists(mine / "mark");
  // HOME is restored before the checks, so a failed one leaves no changed environment to later
  // tests.
  if (old) {
    ::setenv("HOME", old_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  fs::remove_all(mine);
  EXPECT_FALSE(fresh_left_a_mark);
  EXPECT_TRUE(inherited_left_a_mark);
}

}  // namespace
