/*
 * Checks where the data folder and the paths under it lie, first with HOME in use and then with
 * the account's own home folder taking its place, and that the folder is made for its owner alone.
 * Working out a path creates nothing; ensure_data_dir is what makes the folder.
 */
#include "app_dirs/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/known_folders.h"
#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_test::ScopedEnv;
using dravik_test::TempDir;
namespace fs = std::filesystem;

TEST(DataDir, FollowsAnAbsoluteHome) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(data_dir(), home.path() / ".dravik-qes");
  EXPECT_EQ(config_path(), home.path() / ".dravik-qes" / "config.json");
  EXPECT_EQ(trusted_roots_dir(), home.path() / ".dravik-qes" / "trusted-roots");
  EXPECT_EQ(templates_dir().value(), home.path() / ".dravik-qes" / "templates");
  EXPECT_EQ(persons_dir().value(), home.path() / ".dravik-qes" / "persons");
  EXPECT_EQ(assets_dir().value(), home.path() / ".dravik-qes" / "assets");
  // Building paths creates nothing.
  EXPECT_FALSE(fs::exists(home.path() / ".dravik-qes"));
}

TEST(DataDir, EmptyOrRelativeHomeCountsAsUnset) {
  // The passwd entry differs between machines and may be missing, so both outcomes have a branch
  // below.
  auto passwd = dravik_platform::passwd_home();
  for (std::optional<std::string> value : {std::optional<std::string>{},
                                           std::optional<std::string>{""},
                                           std::optional<std::string>{"relative/home"}}) {
    ScopedEnv env("HOME", value);
    if (passwd) {
      EXPECT_EQ(data_dir(), *passwd / ".dravik-qes");
    } else {
      EXPECT_FALSE(data_dir());
      EXPECT_EQ(templates_dir().error(), "Uygulama veri dizini belirlenemedi");
    }
  }
}

TEST(DataDir, EnsureCreatesOwnerOnlyFolderAndKeepsExisting) {
  TempDir t;
  auto dir = t.path() / "a" / "b" / ".dravik-qes";
  ASSERT_TRUE(ensure_data_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(ensure_data_dir(dir));  // second call is fine
  dravik_test::write_file(t.path() / "file", "x");
  // A plain file in the folder's place is an error, not an existing folder to keep.
  EXPECT_FALSE(ensure_data_dir(t.path() / "file"));
}

}  // namespace
