/*
 * Checks the daily log file in temporary folders, with a date source that the test moves by hand.
 * The tests go from the file names and the search at opening to the move to a new file by size or
 * day, the pruning of old files, and the behaviour after failures and under many threads. Most of
 * them prepare files, open the log, write lines and then compare both state() and what is on disk.
 * A directory put in place of a log file serves as the way to make an open fail.
 */
#include "logging/daily_file.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logging_fixture.h"

namespace dravik_qes_core::logging {
namespace {

using testing::make_sized_file;
using testing::names_in;
using testing::read_file;
using testing::split_lines;
using testing::TempFolder;
using testing::write_file;

constexpr const char* kDay1 = "2026-12-15";
constexpr const char* kDay2 = "2026-12-16";

// A date source the test moves by hand; shared so the file keeps reading it.
struct TestClock {
  std::shared_ptr<std::string> today = std::make_shared<std::string>(kDay1);
  DateSource source() const {
    // The lambda holds its own reference to the string and not to the clock, so it stays valid
    // even after the TestClock is gone.
    auto shared = today;
    return [shared] { return *shared; };
  }
};

std::string name(const char* date, std::uint32_t index) { return daily_log_file_name(date, index); }

// Returns null after recording the failure, because ASSERT macros work only in functions returning
// void. Callers stop with ASSERT_TRUE(file).
std::unique_ptr<DailyLogFile> open_or_fail(const std::filesystem::path& dir, DateSource src) {
  auto opened = DailyLogFile::open(dir, std::move(src));
  if (!opened) {
    ADD_FAILURE() << opened.error();
    return nullptr;
  }
  return std::move(*opened);
}

// Three digits are a minimum width: 1000 and the largest 32-bit index are written in full.
TEST(DailyLogFileName, ZeroPadsToThreeDigits) {
  EXPECT_EQ(daily_log_file_name("2026-12-15", 0), "dravik-masaustu.2026-12-15.000.log");
  EXPECT_EQ(daily_log_file_name("2026-12-15", 1), "dravik-masaustu.2026-12-15.001.log");
  EXPECT_EQ(daily_log_file_name("2026-12-15", 999), "dravik-masaustu.2026-12-15.999.log");
  EXPECT_EQ(daily_log_file_name("2026-12-15", 1000), "dravik-masaustu.2026-12-15.1000.log");
  EXPECT_EQ(daily_log_file_name("2026-12-15", 4294967295u), "dravik-masaustu.2026-12-15.4294967295.log");
}

TEST(DailyLogFileName, IndexParsing) {
  // One leading plus is accepted, a minus is not, even before zero. 4294967296 is one past the
  // largest 32-bit value and must be refused, not wrapped to 0.
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
      {"000", 0u},         {"003", 3u},          {"+3", 3u},           {"1000", 1000u},
      {"4294967295", 4294967295u},               {"4294967296", std::nullopt},
      {"", std::nullopt},  {"+", std::nullopt},  {"-1", std::nullopt}, {"-0", std::nullopt},
      {"abc", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt}, {"1a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_log_index(text), expected) << '"' << text << '"';
}

TEST(DailyLogFileOpen, CreatesFolderAndTodaysFirstFile) {
  TempFolder tmp;
  // None of these folders exists yet, so open has to create the parents as well.
  auto dir = tmp.path() / "a" / "b" / "logs";
  TestClock clock;
  auto file = open_or_fail(dir, clock.source());
  ASSERT_TRUE(file);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{name(kDay1, 0)});
  auto st = file->state();
  EXPECT_EQ(st.date, kDay1);
  EXPECT_EQ(st.index, 0u);
  EXPECT_EQ(st.byte_count, 0u);
  ASSERT_TRUE(file->write_line("one\n"));
  ASSERT_TRUE(file->write_line("two\n"));
  EXPECT_EQ(read_file(dir / name(kDay1, 0)), "one\ntwo\n");
  // Two lines of four bytes each.
  EXPECT_EQ(file->state().byte_count, 8u);
}

// The newest file is the one with the highest index, here 3, even though 1 and 2 are missing. The
// byte count starts from the size already on disk, six for "three\n".
TEST(DailyLogFileOpen, ContinuesTheNewestIndexOfToday) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  write_file(dir / name(kDay1, 0), "zero\n");
  write_file(dir / name(kDay1, 3), "three\n");
  // Not numbers, other days and other kinds: ignored by the search.
  write_file(dir / (std::string("dravik-masaustu.") + kDay1 + ".abc.log"), "");
  write_file(dir / (std::string("dravik-masaustu.") + kDay1 + "..log"), "");
  write_file(dir / (std::string("dravik-masaustu.") + kDay1 + ".009.txt"), "");
  write_file(dir / name("2026-12-14", 8), "");
  // This index does not fit 32 bits; it must be skipped, since a wrapped or clamped value could
  // win over 3.
  write_file(dir / (std::string("dravik-masaustu.") + kDay1 + ".99999999999.log"), "");

  TestClock clock;
  auto file = open_or_fail(dir, clock.source());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->state().index, 3u);
  EXPECT_EQ(file->state().byte_count, 6u);
  ASSERT_TRUE(file->write_line("more\n"));
  EXPECT_EQ(read_file(dir / name(kDay1, 3)), "three\nmore\n");
  EXPECT_EQ(read_file(dir / name(kDay1, 0)), "zero\n");
}

// "+5" counts as index 5 in the search, but the file then opened has the padded name, so the line
// goes to a new 005 file and not to the one found.
TEST(DailyLogFileOpen, AcceptsLeadingPlusInIndex) {
  TempFolder tmp;
  write_file(tmp.path() / (std::string("dravik-masaustu.") + kDay1 + ".+5.log"), "");
  write_file(tmp.path() / name(kDay1, 2), "");
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->state().index, 5u);
  ASSERT_TRUE(file->write_line("x\n"));
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 5)), "x\n");
}

TEST(DailyLogFileOpen, FailsWhenFolderCannotBeCreated) {
  TempFolder tmp;
  // A regular file in the folder's place makes the creation fail for any user, root included.
  write_file(tmp.path() / "logs", "a file, not a folder");
  TestClock clock;
  EXPECT_FALSE(DailyLogFile::open(tmp.path() / "logs", clock.source()).has_value());
}

TEST(DailyLogFileOpen, FailsWhenFirstFileCannotBeOpened) {
  TempFolder tmp;
  // A directory with the log file's name cannot be opened for writing, whoever runs the test;
  // permission bits would not stop root.
  std::filesystem::create_directory(tmp.path() / name(kDay1, 0));
  TestClock clock;
  EXPECT_FALSE(DailyLogFile::open(tmp.path(), clock.source()).has_value());
}

// Opening accepts a file that is already too large and only takes over its size. The move comes
// with the first write, before the line is written, so the old file keeps its size.
TEST(DailyLogFileRotation, LargeStartFileMovesFirstLineToNextIndex) {
  TempFolder tmp;
  make_sized_file(tmp.path() / name(kDay1, 3), 3'000'000);
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->state().byte_count, 3'000'000u);
  ASSERT_TRUE(file->write_line("first\n"));
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / name(kDay1, 3)), 3'000'000u);
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 4)), "first\n");
  EXPECT_EQ(file->state().index, 4u);
  EXPECT_EQ(file->state().byte_count, 6u);
}

// The limit is 2 * 1024 * 1024 = 2,097,152 bytes, compared with the size before the line is added.
// At 2,097,151 the line still goes into the old file; at 2,097,152 it opens the next one.
TEST(DailyLogFileRotation, ThresholdIsTwoMebibytes) {
  struct Case {
    std::uintmax_t start_size;
    bool moves;
  };
  for (Case c : {Case{2'097'150, false}, Case{2'097'151, false}, Case{2'097'152, true}, Case{2'097'153, true}}) {
    TempFolder tmp;
    make_sized_file(tmp.path() / name(kDay1, 0), c.start_size);
    TestClock clock;
    auto file = open_or_fail(tmp.path(), clock.source());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_line("line\n"));
    EXPECT_EQ(std::filesystem::exists(tmp.path() / name(kDay1, 1)), c.moves) << c.start_size;
    // "line\n" has five bytes, which stay out of the first file when the move happens.
    EXPECT_EQ(std::filesystem::file_size(tmp.path() / name(kDay1, 0)), c.start_size + (c.moves ? 0 : 5))
        << c.start_size;
  }
}

TEST(DailyLogFileRotation, FileEndsWithTheLineThatCrossedTheLimit) {
  TempFolder tmp;
  // 12 bytes are left below the limit and the line has 101. It is written whole, taking the file
  // to 2,097,241 bytes, and only the next line moves on.
  make_sized_file(tmp.path() / name(kDay1, 0), 2'097'140);
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  const std::string long_line(100, 'x');
  ASSERT_TRUE(file->write_line(long_line + "\n"));
  ASSERT_TRUE(file->write_line("next\n"));
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / name(kDay1, 0)), 2'097'140u + 101u);
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 1)), "next\n");
}

// The index belongs to a day: day one continues at 5, and the first write after the date changes
// starts day two at 0.
TEST(DailyLogFileRotation, NewDayStartsAtIndexZero) {
  TempFolder tmp;
  write_file(tmp.path() / name(kDay1, 5), "old\n");
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_line("before midnight\n"));
  *clock.today = kDay2;
  ASSERT_TRUE(file->write_line("after midnight\n"));
  ASSERT_TRUE(file->write_line("later\n"));
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 5)), "old\nbefore midnight\n");
  EXPECT_EQ(read_file(tmp.path() / name(kDay2, 0)), "after midnight\nlater\n");
  auto st = file->state();
  EXPECT_EQ(st.date, kDay2);
  EXPECT_EQ(st.index, 0u);
  // Counts only the new file: 15 bytes for "after midnight\n" and 6 for "later\n".
  EXPECT_EQ(st.byte_count, 21u);
}

TEST(DailyLogFileRotation, NewDayIgnoresThatDaysExistingFiles) {
  // Only start-up searches for the newest index; a change of day begins at 000.
  TempFolder tmp;
  // At opening, index 4 would have been continued; after a change of day it must not be.
  write_file(tmp.path() / name(kDay2, 4), "other process\n");
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  *clock.today = kDay2;
  ASSERT_TRUE(file->write_line("x\n"));
  EXPECT_EQ(read_file(tmp.path() / name(kDay2, 0)), "x\n");
}

// The failed write loses its line but already moves the recorded date on. The next write sees no
// change of day, does not try the new file again and goes to the day-one file that is still open.
TEST(DailyLogFileRotation, FailedDayChangeKeepsPreviousFileForLaterLines) {
  TempFolder tmp;
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  std::filesystem::create_directory(tmp.path() / name(kDay2, 0));  // the new day's file cannot be opened
  *clock.today = kDay2;
  auto failed = file->write_line("lost\n");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(name(kDay2, 0)), std::string::npos) << failed.error();
  EXPECT_EQ(file->state().date, kDay2);
  ASSERT_TRUE(file->write_line("kept\n"));
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 0)), "kept\n");
}

// The index advances even when the open fails, so the next write goes on to 002 instead of meeting
// the same obstacle at 001. The full first file gets neither line.
TEST(DailyLogFileRotation, FailedMoveTriesTheFollowingIndexNextTime) {
  TempFolder tmp;
  make_sized_file(tmp.path() / name(kDay1, 0), 3'000'000);
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  std::filesystem::create_directory(tmp.path() / name(kDay1, 1));  // the next index cannot be opened
  EXPECT_FALSE(file->write_line("lost\n"));
  EXPECT_EQ(file->state().index, 1u);
  ASSERT_TRUE(file->write_line("found\n"));
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 2)), "found\n");
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / name(kDay1, 0)), 3'000'000u);
}

// There is no index after the largest 32-bit value, and wrapping would lead back to 000. The file
// therefore grows past the limit, here by the two bytes of "x\n".
TEST(DailyLogFileRotation, LargestIndexStaysWhenFull) {
  TempFolder tmp;
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  make_sized_file(tmp.path() / name(kDay1, max), 3'000'000);
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_line("x\n"));
  EXPECT_EQ(file->state().index, max);
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / name(kDay1, max)), 3'000'002u);
}

TEST(DailyLogFilePrune, OpeningKeepsTheSevenNewestLogFiles) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  // Seven older files and today's new one make eight, so exactly one, the oldest, has to go.
  for (int day = 1; day <= 7; ++day) write_file(dir / name(("2026-11-0" + std::to_string(day)).c_str(), 0), "");
  // This folder shares the log files' prefix and the crash file below has a different one; pruning
  // must leave both alone.
  std::filesystem::create_directory(dir / "dravik-masaustu.old");
  write_file(dir / "crash-2026-01-01T00-00-00Z.log", "crash");
  TestClock clock;
  auto file = open_or_fail(dir, clock.source());
  ASSERT_TRUE(file);
  auto names = names_in(dir);
  // Seven log files, plus the folder and the crash file.
  EXPECT_EQ(names.size(), 7u + 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / name("2026-11-01", 0)));
  EXPECT_TRUE(std::filesystem::exists(dir / name("2026-11-02", 0)));
  EXPECT_TRUE(std::filesystem::exists(dir / name(kDay1, 0)));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "dravik-masaustu.old"));
  EXPECT_EQ(read_file(dir / "crash-2026-01-01T00-00-00Z.log"), "crash");
}

// Files 000 to 006 are seven, so opening removes nothing. 006 is exactly at the limit: the first
// write creates 007, the eighth file, and that move prunes 000.
TEST(DailyLogFilePrune, MovingToANewFilePrunes) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  for (std::uint32_t i = 0; i < 6; ++i) write_file(dir / name(kDay1, i), "");
  make_sized_file(dir / name(kDay1, 6), 2'097'152);
  TestClock clock;
  auto file = open_or_fail(dir, clock.source());
  ASSERT_TRUE(file);
  EXPECT_TRUE(std::filesystem::exists(dir / name(kDay1, 0)));
  ASSERT_TRUE(file->write_line("x\n"));
  EXPECT_FALSE(std::filesystem::exists(dir / name(kDay1, 0)));
  EXPECT_EQ(names_in(dir).size(), 7u);
  EXPECT_EQ(read_file(dir / name(kDay1, 7)), "x\n");
}

TEST(DailyLogFilePoison, AFailureInsideTheLockSpoilsLaterWrites) {
  TempFolder tmp;
  // The date source is asked once by open and once by each write, so the count picks the call that
  // throws.
  auto calls = std::make_shared<int>(0);
  DateSource source = [calls]() -> std::string {
    if (++*calls == 3) throw std::runtime_error("clock broke");
    return kDay1;
  };
  auto file = open_or_fail(tmp.path(), source);  // call 1
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_line("good\n"));  // call 2
  // The exception comes back as an error value carrying its text and does not leave write_line.
  auto broken = file->write_line("broken\n");  // call 3 throws
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("clock broke"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    auto later = file->write_line("later\n");
    ASSERT_FALSE(later);
    // Later writes give this fixed message instead of the first cause, although the date source
    // would work again.
    EXPECT_EQ(later.error(), "günlük kilidi zehirlendi");
  }
  // Still three: a poisoned file refuses before it asks for the date.
  EXPECT_EQ(*calls, 3);
  EXPECT_EQ(read_file(tmp.path() / name(kDay1, 0)), "good\n");
}

// Inner line breaks pass through unchanged, with nothing put before the following lines.
TEST(DailyLogFileWrite, MultiLineMessageStaysAsWritten) {
  TempFolder tmp;
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_line("head\nstack:\n  at f (index.js:1:2)\n"));
  EXPECT_EQ(split_lines(read_file(tmp.path() / name(kDay1, 0))),
            (std::vector<std::string>{"head", "stack:", "  at f (index.js:1:2)"}));
}

TEST(DailyLogFileWrite, LinesOfManyThreadsStayWholeAcrossAMove) {
  TempFolder tmp;
  // Start just under the limit so that the move to index 001 happens mid-run.
  make_sized_file(tmp.path() / name(kDay1, 0), 2'090'000);
  TestClock clock;
  auto file = open_or_fail(tmp.path(), clock.source());
  ASSERT_TRUE(file);
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::atomic<int> failures{0};
  {
    // The jthreads join at the end of this block, so the counter and the files are read only after
    // the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          // The tail is 0 to 112 copies of a letter that belongs to the thread, so a torn or mixed
          // line cannot pass for a whole one. 2400 lines of at least 17 bytes exceed the 7,152
          // bytes left below the limit, which makes the move certain.
          std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(static_cast<std::size_t>(i % 17) * 7, 'a' + static_cast<char>(t)) + "\n";
          if (!file->write_line(line)) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  // Cuts off the filler the file started with.
  std::string first = read_file(tmp.path() / name(kDay1, 0)).substr(2'090'000);
  std::string second = read_file(tmp.path() / name(kDay1, 1));
  EXPECT_FALSE(second.empty());
  std::map<int, int> next_per_thread;
  int total = 0;
  // The files are read in index order, so each thread's line numbers must keep rising across the
  // move.
  for (const std::string& text : {first, second}) {
    // A file that ends in a line break shows that the move did not split a line between the two.
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    for (const std::string& line : split_lines(text)) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
      // Rebuilt from the two numbers just read, so the whole line is compared and not only its
      // start.
      std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(static_cast<std::size_t>(i % 17) * 7, 'a' + static_cast<char>(t));
      ASSERT_EQ(line, expected);
      EXPECT_EQ(next_per_thread[t], i) << "lines of one thread out of order";
      next_per_thread[t] = i + 1;
      ++total;
    }
  }
  // With the order check above, the total shows that no line was lost or written twice.
  EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
}  // namespace dravik_qes_core::logging
