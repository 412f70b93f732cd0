// Whole-file reads under a byte limit: only regular files, never through a link, limit before and while reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/scratch_home.h"
#include "trust_store/read_limited.h"

namespace {

namespace fs = std::filesystem;
using dravik_zozo_derez::trust_store::read_file_limited;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ReadFileLimited, RegularFileUpToTheLimit) {
  ScratchHome home;
  const fs::path dir = home.path();
  const std::string content(1000, 'x');
  write_text(dir / "f", content);
  EXPECT_EQ(read_file_limited(dir / "f", 1000), bytes_of(content));
  EXPECT_EQ(read_file_limited(dir / "f", 5000), bytes_of(content));
  EXPECT_FALSE(read_file_limited(dir / "f", 999));

  write_text(dir / "empty", std::string());
  auto empty = read_file_limited(dir / "empty", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ReadFileLimited, RefusesEverythingButARegularFile) {
  ScratchHome home;
  const fs::path dir = home.path();
  write_text(dir / "target", std::string("abc"));
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_TRUE(read_file_limited(dir / "target", 10));
  EXPECT_FALSE(read_file_limited(dir / "link", 10));
  EXPECT_FALSE(read_file_limited(dir / "folder", 10));
  // Nobody writes to the FIFO: the read must neither block nor succeed.
  EXPECT_FALSE(read_file_limited(dir / "fifo", 10));
  EXPECT_FALSE(read_file_limited(dir / "missing", 10));
  EXPECT_FALSE(read_file_limited("/dev/zero", 10));
}

TEST(ReadFileLimited, LimitHoldsWhileReading) {
  // A process status file reports size 0 when looked at but yields hundreds of bytes.
  const fs::path status = "/proc/self/status";
  ASSERT_EQ(fs::file_size(status), 0u);
  auto whole = read_file_limited(status, 1 << 20);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 100u);
  EXPECT_EQ(std::string(whole->begin(), whole->begin() + 5), "Name:");
  EXPECT_FALSE(read_file_limited(status, 50));
}

}  // namespace
