/*
 * Checks read_bounded and size_for_overwrite with files, pipes and descriptors that cannot be
 * read. The fixture gives each of its tests a temporary folder; known bytes go into a file there
 * or through a pipe, and what comes back is compared with a part of the same bytes. The rule under
 * test is that the size handed in is only a hint while the bound decides: a source longer than the
 * bound yields one byte more than the bound, so a caller can tell too long from exactly full.
 */
#include "platform/bounded_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using dravik_platform::read_bounded;
using dravik_platform::size_for_overwrite;
using dravik_platform::UniqueFd;

class BoundedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/bounded-read-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Bytes that differ from position to position, so a shifted or repeated block shows.
  static std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    // The start value is fixed, so equal lengths give equal bytes on every run. It must not be 0:
    // the shifts and xors below would then produce nothing but zeros.
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // before the caller opens the path. An existing file of that name is truncated first.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static UniqueFd open_read(const fs::path& p) { return UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)); }

  fs::path dir_;
};

// Each row expects min(size, max + 1) bytes, whatever seen says: 300000 bytes with seen 1000 and
// max 5000 give 5001.
TEST_F(BoundedRead, ReadsWholeFilesWhateverTheSizeTakenSays) {
  struct Row {
    const char* what;
    std::size_t size;        // bytes in the file
    std::uint64_t seen;      // the size handed in (as if taken before the file changed)
    std::uint64_t max;       // the bound
    std::size_t expect;      // bytes given back
  };
  constexpr std::size_t kBig = (std::size_t{9} << 20) + 12345;  // spans several huge pages, unaligned end
  const Row rows[] = {
      {"empty", 0, 0, 100, 0},
      {"small, size right", 1000, 1000, 4096, 1000},
      {"exactly the bound", 4096, 4096, 4096, 4096},
      {"one over the bound stops there", 4097, 4097, 4096, 4097},
      {"far over the bound reads one byte past it", 100000, 100000, 4096, 4097},
      {"grew since its size was taken", 300000, 1000, 1u << 20, 300000},
      {"grew past the bound since", 300000, 1000, 5000, 5001},
      {"shrank since its size was taken", 1000, 300000, 1u << 20, 1000},
      {"big file, size right", kBig, kBig, std::uint64_t{1} << 30, kBig},
      {"big file, taken as empty", kBig, 0, std::uint64_t{1} << 30, kBig},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string bytes = pattern_bytes(row.size);
    UniqueFd fd = open_read(write("f", bytes));
    auto got = read_bounded(fd.get(), row.seen, row.max);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), row.expect);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(*got == bytes.substr(0, row.expect)) << "content differs";
  }
}

TEST_F(BoundedRead, StartsAtTheDescriptorsOffset) {
  const std::string bytes = pattern_bytes(10000);
  UniqueFd fd = open_read(write("f", bytes));
  // The hint below is what remains after the seek, 10000 - 2500 = 7500 bytes.
  ASSERT_EQ(::lseek(fd.get(), 2500, SEEK_SET), 2500);
  auto got = read_bounded(fd.get(), 7500, 1u << 20);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == bytes.substr(2500));
}

TEST_F(BoundedRead, PipeIsReadToItsEndOrOnePastTheBound) {
  // Nothing sent, a length under the bound of 100000, and one over it. The larger two exceed the
  // usual 64 KiB pipe capacity, so writing has to run in a thread beside the read.
  for (const std::size_t sent : {std::size_t{0}, std::size_t{70000}, std::size_t{200000}}) {
    SCOPED_TRACE(sent);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    UniqueFd in(p[0]);
    const std::string bytes = pattern_bytes(sent);
    std::thread writer([fd = p[1], &bytes] {
      // The reader may stop early: the write then fails with EPIPE instead of ending the test program.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      // The mask applies to this thread alone, and a SIGPIPE left pending by the failed write
      // disappears when the thread ends.
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    auto got = read_bounded(in.get(), 0, 100000);
    // Must come before join: of 200000 bytes 99999 are still unread, more than the usual pipe
    // holds, so the writer would block and join would never return.
    in.reset();  // a writer still holding bytes past the bound gets EPIPE and ends
    writer.join();
    ASSERT_TRUE(got.has_value());
    const std::size_t expect = std::min<std::size_t>(sent, 100001);
    EXPECT_EQ(got->size(), expect);
    EXPECT_TRUE(*got == bytes.substr(0, expect));
  }
}

TEST_F(BoundedRead, FailedReadGivesItsError) {
  // A folder can be opened for reading, but read() on it fails, so the error comes from the read
  // itself.
  UniqueFd folder(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto got = read_bounded(folder.get(), 0, 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EISDIR);
  auto closed = read_bounded(-1, 10, 100);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), EBADF);
}

TEST(SizeForOverwrite, KeepsWhatWasThereAndGrowsOrShrinks) {
  std::string s = "abcdef";
  size_for_overwrite(s, 3);
  EXPECT_EQ(s, "abc");
  const std::size_t big = (std::size_t{5} << 20) + 7;
  size_for_overwrite(s, big);
  // Stops the test here on a wrong size, since the loops below index up to big - 1.
  ASSERT_EQ(s.size(), big);
  EXPECT_EQ(s.substr(0, 3), "abc");
  // Every byte of the new tail can be written and read back.
  for (std::size_t i = 3; i < big; ++i) s[i] = static_cast<char>(i * 7);
  // A step of 4093 is no divisor of the page size, so the samples fall at shifting places within
  // the pages.
  for (std::size_t i = 3; i < big; i += 4093) ASSERT_EQ(s[i], static_cast<char>(i * 7)) << i;
  EXPECT_EQ(s[big - 1], static_cast<char>((big - 1) * 7));
}

}  // namespace
