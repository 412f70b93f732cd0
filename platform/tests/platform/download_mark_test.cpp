/*
 * Checks that write_download_mark stores its two texts as the extended attributes
 * user.xdg.origin.url and user.xdg.referrer.url, and that folder_keeps_download_mark says yes for
 * a folder it cannot examine. The fixture makes a temporary folder and skips the test where such
 * attributes cannot be kept. Values are read back directly with lgetxattr, independently of the
 * code under test.
 */
#include "platform/download_mark.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string attribute(const fs::path& file, const char* name) {
  char buf[1024];
  const ssize_t n = ::lgetxattr(file.c_str(), name, buf, sizeof buf);
  // The value has no terminating zero, so its length must come from n.
  return n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n));
}

class DownloadMark : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/dravik-mark-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    // A skip in SetUp keeps the test body from running, but TearDown still removes the folder.
    if (!dravik_platform::folder_keeps_download_mark(dir_)) GTEST_SKIP() << "the temporary folder keeps no user attributes";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DownloadMark, BothAttributesGoOnTheFileItselfNeverThroughALink) {
  const fs::path file = dir_ / "kayit.pdf";
  std::ofstream(file) << "x";
  ASSERT_TRUE(dravik_platform::write_download_mark(file, "file:///paket.eyp", "file:///baska.eyp"));
  EXPECT_EQ(attribute(file, "user.xdg.origin.url"), "file:///paket.eyp");
  EXPECT_EQ(attribute(file, "user.xdg.referrer.url"), "file:///baska.eyp");
  // Writing again replaces the values.
  ASSERT_TRUE(dravik_platform::write_download_mark(file, "file:///yeni.eyp", "file:///yeni.eyp"));
  EXPECT_EQ(attribute(file, "user.xdg.origin.url"), "file:///yeni.eyp");

  // A symbolic link is not followed: the link's target stays unmarked (Linux keeps no user attributes on
  // links, so the write fails).
  const fs::path plain = dir_ / "hedef.txt";
  std::ofstream(plain) << "y";
  fs::create_symlink(plain, dir_ / "baglanti.txt");
  auto through_link = dravik_platform::write_download_mark(dir_ / "baglanti.txt", "file:///a", "file:///a");
  EXPECT_FALSE(through_link);
  // Checked on the target, because a write that followed the link would have left its mark there.
  EXPECT_EQ(attribute(plain, "user.xdg.origin.url"), "<none>");

  auto missing = dravik_platform::write_download_mark(dir_ / "yok.pdf", "file:///a", "file:///a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST_F(DownloadMark, AFolderThatCannotBeExaminedLeavesTheDecisionToTheWrite) {
  EXPECT_TRUE(dravik_platform::folder_keeps_download_mark(dir_));
  EXPECT_TRUE(dravik_platform::folder_keeps_download_mark(dir_ / "yok"));
}

}  // namespace
