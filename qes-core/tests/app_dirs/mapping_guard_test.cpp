// A mapped input whose file is truncated by someone else before it is read: the read ends without a crash,
// finds zeros past the new end, and the input says it changed. A fault outside any guarded mapping still
// ends the process.
#include "app_dirs/mapped_input.h"
#include "app_dirs/mapping_guard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(MappingGuard, ReadingPastATruncatedEndFindsZeros) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string original = pattern(5 * page + 123);
  struct Row {
    const char* name;
    std::size_t keep;
  };
  for (const Row& r : {Row{"to a part of the first page", 100}, Row{"to nothing", 0},
                       Row{"to two pages and a bit", 2 * page + 7}}) {
    SCOPED_TRACE(r.name);
    TempDir t;
    write_file(t / "in.pdf", original);
    auto m = MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(m);
    fs::resize_file(t / "in.pdf", r.keep);
    const std::string read(m->bytes());  // faults past the new end
    ASSERT_EQ(read.size(), original.size());
    EXPECT_EQ(read.substr(0, r.keep), original.substr(0, r.keep));
    EXPECT_EQ(read.find_first_not_of('\0', r.keep), std::string::npos);
    EXPECT_TRUE(m->faulted());
    EXPECT_FALSE(m->unchanged());
  }
}

TEST(MappingGuard, OnlyTheMappingThatFaultedIsMarked) {
  TempDir t;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  write_file(t / "a.pdf", pattern(3 * page));
  write_file(t / "b.pdf", pattern(3 * page));
  auto a = MappedInput::open(t / "a.pdf");
  auto b = MappedInput::open(t / "b.pdf");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  fs::resize_file(t / "a.pdf", 10);
  const std::string read_a(a->bytes());
  const std::string read_b(b->bytes());
  EXPECT_TRUE(a->faulted());
  EXPECT_FALSE(b->faulted());
  EXPECT_TRUE(b->unchanged());
  EXPECT_EQ(read_b, pattern(3 * page));
  // A moved input keeps its mark; a fresh one of the same file starts clean.
  MappedInput moved = std::move(*a);
  EXPECT_TRUE(moved.faulted());
  auto again = MappedInput::open(t / "a.pdf");
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(again->bytes()), pattern(3 * page).substr(0, 10));
  EXPECT_FALSE(again->faulted());
  EXPECT_TRUE(again->unchanged());
}

TEST(MappingGuard, AllSlotsInUseLeavesTheRestUnguardedButWorking) {
  TempDir t;
  write_file(t / "in.pdf", "%PDF-1.7\n");
  std::vector<MappedInput> held;
  for (int i = 0; i < kMappingGuardSlots + 3; ++i) {
    auto m = MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(m);
    held.push_back(std::move(*m));
  }
  for (const auto& m : held) {
    EXPECT_EQ(m.bytes(), "%PDF-1.7\n");
    EXPECT_TRUE(m.unchanged());
  }
  held.clear();
  // The slots are free again.
  const char data[1] = {0};
  MappingGuard g(data, sizeof data);
  EXPECT_TRUE(g.active());
  EXPECT_FALSE(g.faulted());
}

TEST(MappingGuardDeathTest, AFaultOutsideEveryGuardedMappingStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir t;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  write_file(t / "guarded.pdf", pattern(page));
  write_file(t / "plain.bin", pattern(3 * page));
  auto guarded = MappedInput::open(t / "guarded.pdf");  // installs the handler
  ASSERT_TRUE(guarded);
  EXPECT_DEATH(
      {
        int fd = ::open((t / "plain.bin").c_str(), O_RDONLY);
        auto* p = static_cast<const volatile char*>(::mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE, fd, 0));
        fs::resize_file(t / "plain.bin", 0);
        std::fprintf(stderr, "%d\n", p[2 * page]);
      },
      "");
}

}  // namespace
