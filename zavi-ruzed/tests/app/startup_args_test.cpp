/*
 * Checks how names on the command line become files to open in the window. startup_file_args
 * filters the argument list, select_entry_mode decides whether the arguments ask for a child mode
 * instead, and StartupFiles hands the chosen paths to the page. Paths may hold bytes that are not
 * UTF-8, so the page gets a display form and resolve turns it back into the real path. That
 * mapping exists only once take has been called, and take gives the list a single time.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/startup_args.h"
#include "commands/startup_files.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {
using namespace dravik_zozo_derez;

TEST(StartupFileArgs, EveryArgumentIsAPathAndNoneIsAnOption) {
  // Stands in for the disk: just these two dash names exist. "/tmp/a.pdf" is not in the set and is
  // still kept below, so a name without a dash does not depend on the lookup.
  const std::set<std::string> files = {"-kayit.pdf", "--help"};
  const app::IsFile is_file = [&files](const std::string& p) { return files.contains(p); };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  };
  // The first argument is the program name and never counts; an empty argument list must give an
  // empty result too.
  const std::vector<Case> cases = {
      {{"p"}, {}},
      {{}, {}},
      {{"p", "/tmp/a.pdf", "b.p7s"}, {"/tmp/a.pdf", "b.p7s"}},
      // A name with a dash that is no file is dropped; one that is a file stays a path.
      {{"p", "-x", "/tmp/a.pdf"}, {"/tmp/a.pdf"}},
      {{"p", "-kayit.pdf"}, {"-kayit.pdf"}},
      {{"p", "--help"}, {"--help"}},
      {{"p", "--gtk-module=/tmp/m.so", "--display=:9"}, {}},
      // After the first "--" every name is a path; a second "--" is a name like any other.
      {{"p", "--", "-x", "--", "a.xml"}, {"-x", "--", "a.xml"}},
      {{"p", "a.pdf", "--", "-b.asice"}, {"a.pdf", "-b.asice"}},
      {{"p", "", "a.udf"}, {"a.udf"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::startup_file_args(c.args, is_file), c.paths) << ::testing::PrintToString(c.args);
  }
}

TEST(StartupFileArgs, ADashNameCountsOnlyWhenItIsARegularFile) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
  // the real folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / "dravik-startup-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir(pattern);
  // Relative names, as a file manager may pass them, read from the folder they are in.
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. Only EXPECT checks follow until it is
  // restored, because a failed ASSERT would leave the test early and strand later tests in this
  // folder.
  fs::current_path(dir);
  std::ofstream("-belge.pdf") << "%PDF-1.7\n";
  fs::create_directory("-klasor");
  EXPECT_TRUE(app::is_regular_file("-belge.pdf"));
  EXPECT_FALSE(app::is_regular_file("-klasor"));
  // Without a lookup argument the real disk decides: the second name does not exist and the third
  // is a folder.
  EXPECT_EQ(app::startup_file_args({"p", "-belge.pdf", "-belge.pdf-yok", "-klasor"}),
            std::vector<std::string>{"-belge.pdf"});
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(StartupFileArgs, TheChildModesAreChosenAsBefore) {
  const app::EnvReader none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(app::select_entry_mode({"p", "--probe", "/usr/lib/x.so"}, none).mode, app::EntryMode::Probe);
  // --probe selects the child mode only as the first argument; behind a file name or "--" the
  // window opens.
  EXPECT_EQ(app::select_entry_mode({"p", "a.pdf", "--probe"}, none).mode, app::EntryMode::Windowed);
  EXPECT_EQ(app::select_entry_mode({"p", "--", "--probe"}, none).mode, app::EntryMode::Windowed);
  EXPECT_EQ(app::startup_file_args({"p", "--", "--probe"}), std::vector<std::string>{"--probe"});
}

TEST(StartupFiles, ThePageGetsDisplayFormsOnceAndTheCoreOpensTheRealPath) {
  const std::string latin1 = "/tmp/s\xFCzle\xFEme.PDF";  // not UTF-8
  commands::StartupFiles files({"/tmp/imzalı belge.pdf", latin1, "/tmp/paket.asice", "/tmp/veri"});
  EXPECT_EQ(files.resolve(std::string(latin1.size(), 'x')), std::string(latin1.size(), 'x'));
  // Before the page was answered nothing resolves.
  EXPECT_EQ(files.resolve("/tmp/s\xEF\xBF\xBDzle\xEF\xBF\xBDme.PDF"), "/tmp/s\xEF\xBF\xBDzle\xEF\xBF\xBDme.PDF");
  const auto list = files.take();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["path"], "/tmp/imzalı belge.pdf");
  EXPECT_EQ(list[0]["name"], "imzalı belge.pdf");
  EXPECT_EQ(list[0]["kind"], "pdf");
  EXPECT_EQ(list[1]["path"], "/tmp/s\xEF\xBF\xBDzle\xEF\xBF\xBDme.PDF");
  EXPECT_EQ(list[1]["kind"], "pdf");
  EXPECT_EQ(list[2]["kind"], "verify");
  EXPECT_EQ(list[3]["name"], "veri");
  EXPECT_EQ(list[3]["kind"], "verify");
  // The list is empty the second time, but the mapping for resolve stays.
  EXPECT_TRUE(files.take().empty());
  EXPECT_EQ(files.resolve(list[1]["path"].get<std::string>()), latin1);
  EXPECT_EQ(files.resolve("/tmp/imzalı belge.pdf"), "/tmp/imzalı belge.pdf");
  EXPECT_EQ(files.resolve(std::nullopt), std::nullopt);
}

TEST(StartupFiles, TwoNamesWithTheSameDisplayFormAreNotGuessed) {
  commands::StartupFiles files({"/tmp/\xFC.pdf", "/tmp/\xFD.pdf"});
  const auto list = files.take();
  ASSERT_EQ(list.size(), 2u);
  // Both bad bytes become the same replacement character, so the display form fits two files and
  // resolve returns it unchanged instead of picking one.
  EXPECT_EQ(list[0]["path"], list[1]["path"]);
  EXPECT_EQ(files.resolve(list[0]["path"].get<std::string>()), list[0]["path"].get<std::string>());
}

}  // namespace
