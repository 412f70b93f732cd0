/*
 * Runs log pruning against real files in a temporary folder. Each test picks a folder, calls
 * prune_files with a name prefix and a number to keep, then checks what is left on disk. Together
 * the tests pin down which entries count towards that number and that names, not file times,
 * decide which go.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.h"
#include "logging/logging_fixture.h"

namespace dravik_qes_core::logging {
namespace {

using testing::names_in;
using testing::TempFolder;
using testing::write_file;

TEST(PruneFiles, KeepsTheNamesThatSortLast) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  for (const char* n : {"dravik-masaustu.2026-12-15.001.log", "dravik-masaustu.2026-12-14.000.log",
                        "dravik-masaustu.2026-12-15.000.log", "dravik-masaustu.2026-12-16.000.log"}) {
    write_file(dir / n, "");
  }
  write_file(dir / "unrelated.txt", "");
  write_file(dir / "crash-2026-12-01T00-00-00Z.log", "");
  // Directories with the prefix must neither be removed nor use up a slot: "dravik-masaustu.zzz"
  // sorts last and would push a log out of the two kept.
  std::filesystem::create_directory(dir / "dravik-masaustu.old");
  std::filesystem::create_directory(dir / "dravik-masaustu.zzz");

  prune_files(dir, "dravik-masaustu", 2);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{
                               "crash-2026-12-01T00-00-00Z.log",
                               "dravik-masaustu.2026-12-15.001.log",
                               "dravik-masaustu.2026-12-16.000.log",
                               "dravik-masaustu.old",
                               "dravik-masaustu.zzz",
                               "unrelated.txt",
                           }));
}

TEST(PruneFiles, CrashFilesKeepTen) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  // Eleven names, 10 to 20, all two digits so byte order matches number order; keeping ten drops
  // only the one ending in 10Z.
  for (int i = 10; i <= 20; ++i) write_file(dir / ("crash-2026-03-05T09-41-" + std::to_string(i) + "Z.log"), "");
  write_file(dir / "dravik-masaustu.2026-03-05.000.log", "");
  prune_files(dir, "crash-", 10);
  EXPECT_FALSE(std::filesystem::exists(dir / "crash-2026-03-05T09-41-10Z.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "crash-2026-03-05T09-41-11Z.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "dravik-masaustu.2026-03-05.000.log"));
  // Ten crash files plus the one log, which the "crash-" prefix leaves alone.
  EXPECT_EQ(names_in(dir).size(), 11u);
}

TEST(PruneFiles, ComparesNamesByteForByte) {
  // "1000" sorts before "999": byte order, not number order.
  TempFolder tmp;
  const auto& dir = tmp.path();
  write_file(dir / "dravik-masaustu.2026-12-15.999.log", "");
  write_file(dir / "dravik-masaustu.2026-12-15.1000.log", "");
  // The 999 file was written first, so pruning by age would remove it instead.
  prune_files(dir, "dravik-masaustu", 1);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"dravik-masaustu.2026-12-15.999.log"});
}

TEST(PruneFiles, FollowsLinksAndSkipsUnreadableOnes) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  write_file(dir / "target", "");
  write_file(dir / "p-2", "");
  write_file(dir / "p-3", "");
  std::filesystem::create_symlink(dir / "target", dir / "p-1");     // counts as a regular file
  std::filesystem::create_symlink(dir / "missing", dir / "p-0");    // type unreadable: skipped
  // p-1, p-2 and p-3 count, so keeping two removes p-1: the link goes, its target stays. If p-0
  // counted, it would go too.
  prune_files(dir, "p-", 2);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"p-0", "p-2", "p-3", "target"}));
}

TEST(PruneFiles, SkipsNamesThatAreNotUtf8) {
  TempFolder tmp;
  const auto& dir = tmp.path();
  write_file(dir / "p-\xff", "");
  write_file(dir / "p-a", "");
  // Keeping zero removes every file that counts, so whatever remains was skipped.
  prune_files(dir, "p-", 0);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"p-\xff"});
}

TEST(PruneFiles, MissingFolderIsIgnored) {
  TempFolder tmp;
  // The call must neither throw nor create the folder.
  prune_files(tmp.path() / "nope", "dravik-masaustu", 7);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nope"));
}

}  // namespace
}  // namespace dravik_qes_core::logging
