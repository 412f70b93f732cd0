// The kernel copy, its buffered fallback and the spliced atomic writer built on them.
#include "app_dirs/range_copy.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "app_dirs/atomic_write.h"
#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_qes_core::util::IoError;
using dravik_test::read_file;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

// The standard fixes the output of mt19937 for a given seed, so a failing run repeats with the
// same bytes. Each character keeps the low 8 bits of one draw, and n = 0 gives an empty string.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Owns one descriptor and closes it at the end of the scope; it is used as a local and not copied.
// A failed open leaves -1, which the destructor skips, so the failure shows at the first call that
// uses the descriptor. The mode 0600 matters only together with O_CREAT.
struct Fd {
  int fd;
  explicit Fd(const fs::path& p, int flags = O_RDONLY) : fd(::open(p.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Directory order is unspecified, so the names are sorted before a test compares them with a fixed
// list. A temporary file left behind shows up as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sizes around the fallback's buffer, so a copy that drops or repeats the
// last partial buffer shows; a prefix shorter than the file as well.
TEST(RangeCopy, KernelAndBufferedCopyTheSameBytes) {
  struct Row {
    std::size_t file;
    std::size_t len;
  };
  // With B as the buffer size, 3 * B + 17 takes three full buffers and a rest of 17 bytes. The
  // last row asks for B + 3 bytes of a file of 2 * B + 5, so B + 2 bytes must stay uncopied.
  const std::size_t B = kCopyBufferBytes;
  for (const Row& r : {Row{0, 0}, Row{1, 1}, Row{B - 1, B - 1}, Row{B, B}, Row{3 * B + 17, 3 * B + 17},
                       Row{2 * B + 5, B + 3}}) {
    for (bool kernel : {true, false}) {
      TempDir t;
      // The size is also the seed, so the kernel pass and the buffered pass of one row read
      // identical sources.
      const std::string src = random_bytes(r.file, static_cast<unsigned>(r.file));
      write_file(t / "src", src);
      Fd in(t / "src");
      Fd out(t / "dst", O_WRONLY | O_CREAT | O_EXCL);
      // These four bytes move the output offset to 4 before the copy starts. The copy must go on
      // from the descriptor's own position; one that wrote at offset 0 would overwrite "head" and
      // fail the comparison below.
      ASSERT_EQ(::write(out.fd, "head", 4), 4);
      auto c = kernel ? copy_range_kernel(in.fd, out.fd, r.len) : copy_range_buffered(in.fd, out.fd, r.len);
      ASSERT_TRUE(c) << r.file << " " << kernel << ": " << c.error().message;
      EXPECT_EQ(read_file(t / "dst"), "head" + src.substr(0, r.len)) << r.file << " kernel=" << kernel;
    }
  }
}

TEST(RangeCopy, SourceShorterThanAskedIsAnError) {
  for (bool kernel : {true, false}) {
    TempDir t;
    write_file(t / "src", "0123456789");
    Fd in(t / "src");
    Fd out(t / "dst", O_WRONLY | O_CREAT | O_EXCL);
    // The source holds 10 bytes and 11 are asked for, so both ways of copying meet the end of the
    // file one byte early and must report it with the same message.
    auto c = kernel ? copy_range_kernel(in.fd, out.fd, 11) : copy_range_buffered(in.fd, out.fd, 11);
    ASSERT_FALSE(c) << kernel;
    EXPECT_EQ(c.error().message, "range_copy: the source ended before the bytes to copy");
  }
}

// A source on another file system (tmpfs in /dev/shm, the test folder on the
// disk): the kernel refuses copy_file_range across them, so the buffered
// fallback carries the copy.
TEST(RangeCopy, AcrossFileSystemsTheFallbackCopiesTheSameBytes) {
  TempDir t;
  struct stat shm {}, here {};
  // Equal st_dev values mean both paths are on one file system, where the copy would not cross
  // anything, so the test is skipped then as well as when either stat fails.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(t.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // This file lies outside the TempDir, so the test removes it itself. The process id in the name
  // keeps test processes running side by side from sharing it.
  const fs::path src = fs::path("/dev/shm") / ("dravik-range-copy-" + std::to_string(::getpid()));
  const std::string bytes = random_bytes(2 * kCopyBufferBytes + 99, 7);
  write_file(src, bytes);
  {
    Fd in(src);
    ASSERT_TRUE(write_atomic_spliced(t / "out", in.fd, bytes.size(), "TAIL"));
  }
  fs::remove(src);
  EXPECT_EQ(read_file(t / "out"), bytes + "TAIL");
}

TEST(WriteAtomicSpliced, SourcePrefixThenTailReplacesTheTarget) {
  for (bool injected : {false, true}) {
    TempDir t;
    const std::string src = random_bytes(kCopyBufferBytes + 3, 3);
    write_file(t / "src", src);
    write_file(t / "out", "old");
    Fd in(t / "src");
    SpliceHooks hooks;
    int copies = 0;
    if (injected) {
      // The counter tells the two passes apart: with the hook set, the writer must call it exactly
      // once for the whole source part; without it, the writer's own copy runs and the counter
      // stays 0.
      hooks.copy = [&](int i, int o, std::uint64_t len) {
        ++copies;
        return copy_range_buffered(i, o, len);
      };
    }
    ASSERT_TRUE(write_atomic_spliced(t / "out", in.fd, src.size(), "tail", hooks));
    EXPECT_EQ(read_file(t / "out"), src + "tail");
    EXPECT_EQ(copies, injected ? 1 : 0);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out", "src"}));
  }
}

TEST(WriteAtomicSpliced, AFailureAtAnyStepKeepsTheTargetAndLeavesNoTemporary) {
  struct Row {
    const char* what;
    SpliceHooks hooks;
  };
  // The text "refused" is checked in the result, which shows that the hook's own error reached the
  // caller and that no earlier step failed instead.
  auto refuse = [] { return std::expected<void, IoError>(std::unexpected(IoError::invalid_data("refused"))); };
  std::vector<Row> rows;
  // The hooks are filled by position, here and in the next two rows. Changing the order of the
  // members in SpliceHooks would make a row refuse at another step than its label says. The lambda
  // refers to the local refuse, which lives as long as the rows.
  rows.push_back({"copy fails", SpliceHooks{[&](int, int, std::uint64_t) { return refuse(); }, nullptr}});
  rows.push_back({"check before publish fails", SpliceHooks{nullptr, refuse}});
  rows.push_back({"check while flushing fails", SpliceHooks{nullptr, nullptr, nullptr, refuse}});
  for (const auto& row : rows) {
    TempDir t;
    write_file(t / "src", "source bytes");
    write_file(t / "out", "old target");
    Fd in(t / "src");
    // 12 is the full length of "source bytes", so the length itself gives no cause for failure.
    auto r = write_atomic_spliced(t / "out", in.fd, 12, "tail", row.hooks);
    ASSERT_FALSE(r) << row.what;
    EXPECT_EQ(r.error().message, "refused") << row.what;
    EXPECT_EQ(read_file(t / "out"), "old target") << row.what;
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out", "src"})) << row.what;
  }
}

// The check that runs while the data goes to the disk sees the temporary file complete, beside a target that
// is still the old one; the rename comes only after it.
TEST(WriteAtomicSpliced, WhileFlushingRunsOnTheCompleteTemporaryBeforeTheRename) {
  TempDir t;
  const std::string src = random_bytes(kCopyBufferBytes + 11, 5);
  write_file(t / "src", src);
  write_file(t / "out", "old target");
  Fd in(t / "src");
  SpliceHooks hooks;
  int calls = 0;
  // The expectations inside this hook would pass unnoticed if it never ran, so the calls are
  // counted and checked after the write.
  hooks.while_flushing = [&]() -> std::expected<void, IoError> {
    ++calls;
    EXPECT_EQ(read_file(t / "out"), "old target");
    const auto names = names_in(t.path());
    // The three names are the target, the source and the temporary. The temporary's name is not
    // known here, so the loop finds it as the one that is neither "out" nor "src".
    EXPECT_EQ(names.size(), 3u);
    for (const auto& n : names) {
      if (n != "out" && n != "src") EXPECT_EQ(read_file(t / n), src + "tail") << n;
    }
    return {};
  };
  ASSERT_TRUE(write_atomic_spliced(t / "out", in.fd, src.size(), "tail", hooks));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(t / "out"), src + "tail");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out", "src"}));
}

// A written file that is not the source part plus the tail is never published, even when every call that
// wrote it reported success: a copy that wrote too little or too much, or a tail changed on the way.
TEST(WriteAtomicSpliced, AWrittenFileOfTheWrongLengthOrTailIsRefused) {
  struct Row {
    const char* what;
    // The hooks are set through a function because the folder they work in is created anew for
    // each row, inside the loop below.
    std::function<void(SpliceHooks&, const fs::path& dir)> set;
    const char* message;
  };
  const char* kLength = "atomic_write: the written file is ";
  const char* kTail = "atomic_write: the appended bytes read back differ";
  const std::vector<Row> rows = {
      {"copy one byte short",
       [](SpliceHooks& h, const fs::path&) {
         // Copies 11 of the 12 bytes and still reports success, so with the 4-byte tail the file
         // holds 15 bytes where 16 are due.
         h.copy = [](int i, int o, std::uint64_t len) { return copy_range_buffered(i, o, len - 1); };
       },
       kLength},
      {"copy one byte long",
       [](SpliceHooks& h, const fs::path&) {
         h.copy = [](int i, int o, std::uint64_t len) -> std::expected<void, IoError> {
           if (auto c = copy_range_buffered(i, o, len); !c) return c;
           // The extra byte follows a complete copy: 13 bytes and the 4-byte tail make 17 instead
           // of 16, again with success reported.
           if (::write(o, "x", 1) != 1) return std::unexpected(IoError::invalid_data("write"));
           return {};
         };
       },
       kLength},
      {"tail changed before the flush",
       [](SpliceHooks& h, const fs::path& dir) {
         // The folder is captured by value because this hook runs after the function that set it
         // has returned, when its reference parameter is gone.
         h.while_flushing = [dir]() -> std::expected<void, IoError> {
           for (const auto& e : fs::directory_iterator(dir)) {
             const std::string n = e.path().filename().string();
             if (n == "out" || n == "src") continue;
             Fd tmp(e.path(), O_WRONLY);
             // The complete temporary has 16 bytes, with the tail at offsets 12 to 15. Offset 14
             // is the "i" of "tail", which becomes "taTl". The length stays right, so only reading
             // the appended bytes back can reveal the change.
             const off_t at = static_cast<off_t>(fs::file_size(e.path()) - 2);
             if (::pwrite(tmp.fd, "T", 1, at) != 1) return std::unexpected(IoError::invalid_data("pwrite"));
           }
           return {};
         };
       },
       kTail},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir t;
    write_file(t / "src", "source bytes");
    write_file(t / "out", "old target");
    Fd in(t / "src");
    SpliceHooks hooks;
    row.set(hooks, t.path());
    auto r = write_atomic_spliced(t / "out", in.fd, 12, "tail", hooks);
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this is a prefix test; the length
    // message may go on with details after the fixed part.
    EXPECT_EQ(r.error().message.rfind(row.message, 0), 0u) << r.error().message;
    EXPECT_EQ(read_file(t / "out"), "old target");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out", "src"}));
  }
}

}  // namespace
