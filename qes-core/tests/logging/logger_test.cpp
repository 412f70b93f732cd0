/*
 * Pins down the exact text the logger produces and where each event goes. Line formatting and the
 * colour decision are checked as plain functions; the rest runs a real Logger against a temporary
 * log folder and a file that takes the place of standard error. Both outputs share one filter and
 * one text, with colour codes added on the standard error side only. A failure of one output must
 * not stop the other.
 */
#include "logging/logger.h"

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "logging/line_format.h"
#include "logging/logging_fixture.h"

namespace dravik_qes_core::logging {
namespace {

using namespace std::chrono;
using testing::read_file;
using testing::split_lines;
using testing::TempFolder;

constexpr const char* kDay = "2026-12-15";
// Appears in the lines as 2026-12-15T08:01:02.123456Z. The file name doesn't depend on it: that
// date comes from the date source, which returns kDay.
const auto kWhen = sys_days{2026y / December / 15} + 8h + 1min + 2s + 123456us;

// A temporary file standing in for standard error.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& p) : path_(p) {
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~CapturedStderr() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Reads through the path rather than fd_, so the logger's write position isn't disturbed.
  std::string text() const { return read_file(path_); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Member order matters: tmp has to exist before the paths inside it are built, and on destruction
// the logger goes first, then the descriptor it writes to, then the folder.
struct LoggerRig {
  TempFolder tmp;
  std::filesystem::path logs = tmp.path() / "logs";
  CapturedStderr err{tmp.path() / "stderr"};
  std::unique_ptr<Logger> logger;

  LoggerRig(const char* filter, bool colour, DateSource today = [] { return std::string(kDay); }) {
    auto file = DailyLogFile::open(logs, std::move(today));
    EXPECT_TRUE(file.has_value());
    // A failed open has already been recorded by the EXPECT above; passing null then leaves a
    // logger with standard error only, instead of dereferencing an empty result. The filter text
    // has to parse.
    logger = std::make_unique<Logger>(*Filter::parse(filter), colour, err.fd(), file ? std::move(*file) : nullptr);
  }
  std::string file_text() const { return read_file(logs / daily_log_file_name(kDay, 0)); }
};

TEST(LogLine, ExactPlainFormat) {
  const std::vector<Field> fields = {{"code", "TSA_UNAVAILABLE"}, {"path", "/tmp/a b.pdf"}};
  EXPECT_EQ(format_line("2026-12-15T08:01:02.123456Z", Level::Warn, "tsa: no answer", fields, false),
            "2026-12-15T08:01:02.123456Z  WARN tsa: no answer code=TSA_UNAVAILABLE path=/tmp/a b.pdf\n");
  // An empty message keeps the separator after the label, hence the blank before the line end.
  EXPECT_EQ(format_line("T", Level::Error, "", {}, false), "T ERROR \n");
}

TEST(LogLine, LevelLabelsAreRightAligned) {
  EXPECT_EQ(level_label(Level::Error), "ERROR");
  EXPECT_EQ(level_label(Level::Warn), " WARN");
  EXPECT_EQ(level_label(Level::Info), " INFO");
  EXPECT_EQ(level_label(Level::Debug), "DEBUG");
  EXPECT_EQ(level_label(Level::Trace), "TRACE");
}

TEST(LogLine, ColouredLineCarriesTheSameTextAroundEscapes) {
  const std::vector<Field> fields = {{"kind", "x"}};
  std::string coloured = format_line("2026-12-15T08:01:02.123456Z", Level::Error, "boom", fields, true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  // Removes sequences made of ESC, an opening bracket, digits or semicolons, and m; what remains
  // must equal the plain line byte for byte.
  std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_EQ(stripped, format_line("2026-12-15T08:01:02.123456Z", Level::Error, "boom", fields, false));
}

TEST(NoColor, OnlyANonEmptyValueTurnsColourOff) {
  EXPECT_TRUE(colour_for_no_color(nullptr));
  EXPECT_TRUE(colour_for_no_color(""));
  EXPECT_FALSE(colour_for_no_color("1"));
  // The content isn't interpreted: "0" turns colour off just as "1" does, because it has at least
  // one character.
  EXPECT_FALSE(colour_for_no_color("0"));
  EXPECT_FALSE(colour_for_no_color(" "));
}

TEST(Logger, WritesTheExactLineToFileAndStderr) {
  LoggerRig s("info", false);
  const std::vector<Field> fields = {{"code", "X"}};
  // The target steers the filter but isn't part of the written line.
  s.logger->emit(Level::Error, "dravik_zozo_derez::commands::diagnostics",
                 "[frontend] TypeError: x is undefined @ index.js:12:5", fields, kWhen);
  const std::string expected =
      "2026-12-15T08:01:02.123456Z ERROR [frontend] TypeError: x is undefined @ index.js:12:5 code=X\n";
  EXPECT_EQ(s.file_text(), expected);
  EXPECT_EQ(s.err.text(), expected);
}

TEST(Logger, ColourOnlyOnStderrNeverInTheFile) {
  LoggerRig s("trace", true);
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    s.logger->emit(l, "dravik_qes_core", "message", {}, kWhen);
  }
  const std::string file = s.file_text();
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  EXPECT_EQ(split_lines(file),
            (std::vector<std::string>{"2026-12-15T08:01:02.123456Z ERROR message",
                                      "2026-12-15T08:01:02.123456Z  WARN message",
                                      "2026-12-15T08:01:02.123456Z  INFO message",
                                      "2026-12-15T08:01:02.123456Z DEBUG message",
                                      "2026-12-15T08:01:02.123456Z TRACE message"}));
  const std::string err = s.err.text();
  EXPECT_NE(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::regex_replace(err, std::regex("\x1b\\[[0-9;]*m"), ""), file);
}

TEST(Logger, FilterAppliesToBothOutputs) {
  LoggerRig s("info,dravik_qes_core=debug", false);
  s.logger->emit(Level::Debug, "dravik_zozo_derez::app", "dropped", {}, kWhen);
  s.logger->emit(Level::Debug, "dravik_qes_core::pades", "kept", {}, kWhen);
  s.logger->emit(Level::Trace, "dravik_qes_core::pades", "dropped too", {}, kWhen);
  EXPECT_EQ(s.file_text(), "2026-12-15T08:01:02.123456Z DEBUG kept\n");
  EXPECT_EQ(s.err.text(), s.file_text());
  EXPECT_TRUE(s.logger->enabled(Level::Info, "anything"));
  EXPECT_FALSE(s.logger->enabled(Level::Debug, "anything"));
}

TEST(Logger, MultiLineMessageSpansSeveralFileLines) {
  LoggerRig s("info", false);
  s.logger->emit(Level::Error, "dravik_zozo_derez::commands::diagnostics",
                 "[frontend] boom\nstack:\n  at f (index.js:1:2)", {}, kWhen);
  // Continuation lines carry no time or level, so one event can take up several file lines, here
  // three.
  EXPECT_EQ(split_lines(s.file_text()), (std::vector<std::string>{"2026-12-15T08:01:02.123456Z ERROR [frontend] boom",
                                                                   "stack:", "  at f (index.js:1:2)"}));
}

TEST(Logger, FileFailureIsReportedOnStderrAndStderrKeepsWorking) {
  auto calls = std::make_shared<int>(0);
  // Opening the log file uses the first call, so the second falls in the first emit. The count
  // sits behind a shared pointer and stays a single count even if the callable is copied.
  LoggerRig s("info", false, [calls]() -> std::string {
    if (++*calls == 2) throw std::runtime_error("date failed");
    return kDay;
  });
  s.logger->emit(Level::Info, "t", "first", {}, kWhen);   // the date source throws: the lock is poisoned
  s.logger->emit(Level::Info, "t", "second", {}, kWhen);  // every later file write fails
  EXPECT_EQ(s.file_text(), "");
  const auto lines = split_lines(s.err.text());
  // Two events give four lines: each message comes first and the notice of its failed file write
  // follows. The first notice names the exception, the second the poisoned lock; the date source
  // can't be the cause again, as only call 2 throws.
  ASSERT_EQ(lines.size(), 4u) << s.err.text();
  EXPECT_EQ(lines[0], "2026-12-15T08:01:02.123456Z  INFO first");
  EXPECT_NE(lines[1].find("logging: could not write a line to the log file: "), std::string::npos);
  EXPECT_NE(lines[1].find("date failed"), std::string::npos);
  EXPECT_EQ(lines[2], "2026-12-15T08:01:02.123456Z  INFO second");
  EXPECT_EQ(lines[3], "logging: could not write a line to the log file: günlük kilidi zehirlendi");
}

TEST(Logger, MissingStderrStillWritesTheFile) {
  TempFolder tmp;
  auto file = DailyLogFile::open(tmp.path(), [] { return std::string(kDay); });
  ASSERT_TRUE(file);
  // Obtained after the log file has been opened, because a file opened after the close could be
  // given the same descriptor number.
  int closed = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(closed, 0);
  ::close(closed);  // a descriptor number that no longer refers to anything
  Logger logger(Filter::default_filter(), true, closed, std::move(*file));
  logger.emit(Level::Info, "t", "hello", {}, kWhen);
  EXPECT_EQ(read_file(tmp.path() / daily_log_file_name(kDay, 0)), "2026-12-15T08:01:02.123456Z  INFO hello\n");
}

TEST(Logger, WithoutFileOutputOnlyStderr) {
  TempFolder tmp;
  CapturedStderr err(tmp.path() / "stderr");
  // err is declared before the logger, so the descriptor stays open for as long as the logger
  // exists.
  Logger logger(Filter::default_filter(), false, err.fd(), nullptr);
  logger.emit(Level::Warn, "t", "only here", {}, kWhen);
  EXPECT_EQ(err.text(), "2026-12-15T08:01:02.123456Z  WARN only here\n");
}

}  // namespace
}  // namespace dravik_qes_core::logging
