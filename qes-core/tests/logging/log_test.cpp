// The process-wide logger, installed the way the windowed start-up does it.
#include "logging/log.h"

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "logging/logging_fixture.h"

namespace dravik_qes_core::logging {
namespace {

using testing::read_file;
using testing::split_lines;
using testing::TempFolder;

// Sets a variable, or removes it when value is null, and puts the earlier state back on
// destruction. Scopes nest: the inner one for kFilterEnv restores the outer test value, and the
// outer one then restores what was there before the test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because the pointer from getenv may stop being valid when setenv or unsetenv
    // runs. If the variable was unset, old_ stays empty and the destructor unsets it again, which
    // differs from restoring an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer, so the name has to outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

// Points standard error at a file for the lifetime of the object.
class RedirectedStderr {
 public:
  explicit RedirectedStderr(const std::filesystem::path& p) : path_(p) {
    // Keeps a second descriptor for the real standard error, since the dup2 below replaces what
    // STDERR_FILENO refers to and the destructor has to put it back.
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~RedirectedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return read_file(path_); }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(LogDir, IsTheLogsFolderOfTheDataFolder) {
  TempFolder tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  EXPECT_EQ(log_dir(), tmp.path() / ".dravik-qes" / "logs");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".dravik-qes"));
}

// Installation happens once per process, so this single test walks through the state before it,
// the first call and a repeated call. The variables must be set before the first init_logging, as
// later changes have no effect.
TEST(ProcessLogger, InstallsOnceAndWritesTheDailyFile) {
  TempFolder tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  ScopedEnv filter(kFilterEnv, "info,dravik_qes_core=debug");
  ScopedEnv no_color("NO_COLOR", "1");
  const auto logs = tmp.path() / ".dravik-qes" / "logs";

  // Before installation every event is discarded and the log folder is left alone.
  ASSERT_FALSE(logging_installed()) << "another test installed the process logger";
  EXPECT_FALSE(enabled(Level::Error, "dravik_zozo_derez"));
  error("dravik_zozo_derez", "never written {}", 1);
  emit(Level::Error, "dravik_zozo_derez", "never written either");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".dravik-qes"));

  std::string err_text;
  {
    RedirectedStderr err(tmp.path() / "stderr");
    init_logging();
    ASSERT_TRUE(logging_installed());
    ASSERT_TRUE(std::filesystem::is_directory(logs));

    info("dravik_zozo_derez", "start {} {}", "v1.2.3", 42);
    // Refused: the dravik_qes_core=debug directive doesn't cover this target, which falls to the
    // bare info level.
    debug("dravik_zozo_derez::app", "hidden debug");
    debug("dravik_qes_core::pades", "core debug {}", "shown");
    trace("dravik_qes_core::pades", "hidden trace");
    emit(Level::Warn, "dravik_qes_core::verify", "with fields", {{"code", "ZOZO_DOGRULANAMADI"}, {"kind", "tsa"}});

    // A second installation with another environment changes nothing.
    ScopedEnv silent(kFilterEnv, "");
    init_logging();
    // Passes only if the first filter is still in force; the empty value now in the variable would
    // admit nothing, warnings included.
    warn("dravik_sistem_kontrol", "still {}", "passing");
    err_text = err.text();
  }

  auto names = testing::names_in(logs);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(dravik-masaustu\.\d{4}-\d{2}-\d{2}\.000\.log)"))) << names[0];

  const std::string file = read_file(logs / names[0]);
  auto lines = split_lines(file);
  ASSERT_EQ(lines.size(), 4u) << file;
  // Labels are right-aligned to five characters, so INFO and WARN bring one more blank after the
  // one that closes this pattern.
  const std::string time = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(time + " INFO start v1\\.2\\.3 42"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(time + "DEBUG core debug shown"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(time + " WARN with fields code=ZOZO_DOGRULANAMADI kind=tsa")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(time + " WARN still passing"))) << lines[3];
  // The prefix "dravik-masaustu." is 16 characters long, so offset 16 holds the ten-character
  // date, which must equal the date opening the first line.
  EXPECT_EQ(names[0].substr(16, 10), lines[0].substr(0, 10));

  // NO_COLOR=1: standard error carries the same plain lines.
  EXPECT_EQ(err_text, file);
}

}  // namespace
}  // namespace dravik_qes_core::logging
