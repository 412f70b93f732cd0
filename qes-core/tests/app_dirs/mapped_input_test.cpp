// The mapped input: what it refuses to open and every kind of change that unchanged() must see.
#include "app_dirs/mapped_input.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_qes_core::util::IoErrorKind;
using dravik_test::read_file;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

TEST(MappedInput, MapsTheBytesAndAnEmptyFile) {
  TempDir t;
  write_file(t / "a.pdf", "%PDF-1.7\nbody\n");
  write_file(t / "empty", "");
  auto a = MappedInput::open(t / "a.pdf");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes(), "%PDF-1.7\nbody\n");
  EXPECT_EQ(a->size(), 14u);
  EXPECT_TRUE(a->unchanged());
  auto e = MappedInput::open(t / "empty");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->bytes().empty());
  EXPECT_TRUE(e->unchanged());
}

TEST(MappedInput, RefusesFoldersFifosAndMissingFiles) {
  TempDir t;
  fs::create_directory(t / "dir");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t / "fifo", t / "link-to-fifo");
  fs::create_symlink(t / "gone.pdf", t / "dangling.pdf");
  struct Row {
    const char* name;
    IoErrorKind kind;
  };
  for (const Row& r : {Row{"dir", IoErrorKind::InvalidInput}, Row{"fifo", IoErrorKind::InvalidInput},
                       Row{"link-to-fifo", IoErrorKind::InvalidInput}, Row{"missing.pdf", IoErrorKind::NotFound},
                       Row{"dangling.pdf", IoErrorKind::NotFound}}) {
    auto m = MappedInput::open(t / r.name);
    ASSERT_FALSE(m) << r.name;
    EXPECT_EQ(m.error().kind, r.kind) << r.name << ": " << m.error().message;
  }
}

// The viewer and the scan follow a link, so signing does too: the target's bytes, read once, and a change of
// the target, or the link turned to another file, is seen.
TEST(MappedInput, FollowsALinkToItsTargetAndWatchesTheTarget) {
  TempDir t;
  fs::create_directory(t / "real");
  write_file(t / "real" / "a.pdf", "%PDF-1.7\nA\n");
  write_file(t / "real" / "b.pdf", "%PDF-1.7\nB\n");
  fs::create_symlink(t / "real" / "a.pdf", t / "link.pdf");
  fs::create_directory_symlink(t / "real", t / "folder-link");
  for (const char* name : {"link.pdf", "folder-link/a.pdf"}) {
    auto m = MappedInput::open(t / name);
    ASSERT_TRUE(m) << name << ": " << m.error().message;
    EXPECT_EQ(m->bytes(), "%PDF-1.7\nA\n") << name;
    EXPECT_EQ(m->path(), fs::canonical(t / "real" / "a.pdf")) << name;
    EXPECT_TRUE(m->unchanged()) << name;
  }
  auto m = MappedInput::open(t / "link.pdf");
  ASSERT_TRUE(m);
  // Pointing the link elsewhere leaves the opened target as it was.
  fs::remove(t / "link.pdf");
  fs::create_symlink(t / "real" / "b.pdf", t / "link.pdf");
  EXPECT_TRUE(m->unchanged());
  // Replacing the target itself is a change.
  write_file(t / "real" / "a.pdf.new", "%PDF-1.7\nC\n");
  fs::rename(t / "real" / "a.pdf.new", t / "real" / "a.pdf");
  EXPECT_FALSE(m->unchanged());
}

TEST(MappedInput, EveryKindOfChangeIsSeen) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const std::string original = "%PDF-1.7\n" + std::string(4096, 'x') + "\n%%EOF\n";
  auto rewrite_same_size = [&](const fs::path& p) {
    // Same size, new bytes; the modification time is set apart explicitly so
    // that a coarse clock cannot hide the write.
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "y", 1, 100), 1);
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  };
  // Same size, new bytes, and the old modification time set again: only the change time, which no caller can
  // set, still tells.
  auto rewrite_keeping_mtime = [](const fs::path& p) {
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "y", 1, 100), 1);
    struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);
  };
  const std::vector<Row> rows = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 10); }},
      {"extended", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 1); }},
      {"rewritten in place", rewrite_same_size},
      {"rewritten, its modification time put back", rewrite_keeping_mtime},
      {"replaced by rename",
       [&](const fs::path& p) {
         write_file(p.string() + ".new", original);
         fs::rename(p.string() + ".new", p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& row : rows) {
    TempDir t;
    write_file(t / "in.pdf", original);
    auto m = MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(m) << row.what;
    ASSERT_TRUE(m->unchanged()) << row.what;
    row.change(t / "in.pdf");
    EXPECT_FALSE(m->unchanged()) << row.what;
  }
}

TEST(MappedInput, MovedObjectKeepsTheMapping) {
  TempDir t;
  write_file(t / "a.pdf", "%PDF-1.7\n");
  auto a = MappedInput::open(t / "a.pdf");
  ASSERT_TRUE(a);
  MappedInput b = std::move(*a);
  EXPECT_EQ(b.bytes(), "%PDF-1.7\n");
  EXPECT_TRUE(b.unchanged());
  EXPECT_FALSE(a->unchanged());
  EXPECT_TRUE(a->bytes().empty());
}

}  // namespace
