/*
 * Checks replacing a file by temporary file and rename against a real file system. The cases make
 * the work fail at different stages: on creating the temporary, part way through its bytes, in the
 * caller's step between writing and renaming, and at the rename itself. After such a failure the
 * old target must still be there, with nothing left beside it in its folder. The last cases cover
 * neighbouring writers, which treat missing folders, stale files and links in their own way.
 */
#include "app_dirs/atomic_write.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/file_modes_bind.h"
#include "kit/wait_until.h"
#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_qes_core::util::IoErrorKind;
using dravik_test::read_file;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no set order. It skips only . and .., so a
// temporary file, whose name starts with a dot, is listed as well.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteAtomic, CreatesMissingFoldersAndReplacesTheTarget) {
  TempDir t;
  auto target = t.path() / "x" / "y" / "out.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"out.json"}));
}

TEST(WriteAtomic, PathWithoutParentIsRefused) {
  // The parent_path() of "/" is "/" itself, so a test for an empty parent alone would let it
  // through.
  for (const char* p : {"", "/"}) {
    auto r = write_atomic(p, "x");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, "path has no parent");
  }
}

TEST(WriteAtomic, BareNameWritesIntoTheCurrentFolder) {
  TempDir t;
  auto old = fs::current_path();
  fs::current_path(t.path());
  auto r = write_atomic("bare.txt", "hi");
  // The working folder belongs to the whole process, so it is put back before an assertion can
  // leave the test.
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(read_file(t.path() / "bare.txt"), "hi");
}

TEST(WriteAtomic, FailedRenameLeavesTheOldTargetAndNoTemporaryFile) {
  // A folder in the target's place makes rename(2) fail after the temporary
  // file is complete: the target must survive and the temporary must go.
  TempDir t;
  auto target = t.path() / "keep";
  fs::create_directory(target);
  write_file(target / "inside", "old contents");
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(target / "inside"), "old contents");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"keep"}));
}

TEST(WriteAtomic, TheStepBeforePublishingSeesTheWholeTemporaryAndItsFailureKeepsTheTarget) {
  TempDir t;
  auto target = t.path() / "out.txt";
  write_file(target, "old contents");
  std::vector<std::string> seen;
  // EXPECT_ is used in here because a failing ASSERT_ returns no value, which a lambda with a
  // result cannot do. The temporary has to share the target's folder, as rename cannot cross file
  // systems.
  auto refuse = [&](const fs::path& written) -> std::expected<void, dravik_qes_core::util::IoError> {
    seen.push_back(read_file(written));
    EXPECT_EQ(written.parent_path(), target.parent_path());
    EXPECT_NE(written, target);
    return std::unexpected(dravik_qes_core::util::IoError::invalid_data("step refused"));
  };
  auto r = write_atomic(target, "new contents", 0666, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "step refused");
  EXPECT_EQ(seen, (std::vector<std::string>{"new contents"}));
  EXPECT_EQ(read_file(target), "old contents");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out.txt"}));
  // A step that passes: what it did to the temporary file is on the target.
  auto mode = [](const fs::path& written) -> std::expected<void, dravik_qes_core::util::IoError> {
    ::chmod(written.c_str(), 0600);
    return {};
  };
  // Rename keeps the file's mode, so the 0600 set by the step, not the 0666 asked for, ends up on
  // the target.
  ASSERT_TRUE(write_atomic(target, "new contents", 0666, mode));
  EXPECT_EQ(read_file(target), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out.txt"}));
}

// A file whose bytes were checked in memory is published only when the file read back is those bytes: one
// that reached the disk otherwise (here spoilt after the write) keeps the old target and leaves no temporary.
TEST(WriteAtomic, TheReadBackPublishesOnlyTheBytesMeant) {
  TempDir t;
  const auto target = t.path() / "imzali.pdf";
  const std::string meant = "%PDF-1.7 signed bytes";
  struct Row {
    const char* name;
    std::string on_disk;
    bool published;
  };
  // The second row keeps the length and changes only the last byte, s to z, so comparing sizes
  // would miss it; the last row begins with all the meant bytes, so comparing a prefix would miss
  // it.
  const Row rows[] = {{"as meant", meant, true},
                      {"one byte other", "%PDF-1.7 signed bytez", false},
                      {"shorter", "%PDF-1.7 signed", false},
                      {"longer", meant + "\n", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The first row publishes, so each row puts the old contents back first.
    write_file(target, "old contents");
    const auto check = read_back_equals(meant);
    auto done = write_atomic(target, meant, 0600, [&](const fs::path& written) {
      write_file(written, r.on_disk);
      return check(written);
    });
    EXPECT_EQ(done.has_value(), r.published);
    EXPECT_EQ(read_file(target), r.published ? meant : "old contents");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"imzali.pdf"}));
  }
}

TEST(WriteAtomic, UnwritableFolderLeavesTargetUntouched) {
  DRAVIK_TEST_WHERE_FILE_MODES_BIND();
  TempDir t;
  auto target = t.path() / "f.txt";
  write_file(target, "old");
  // Without the write bit the folder can still be listed and entered, but no name can be added to
  // it.
  fs::permissions(t.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(write_atomic(target, "new"));
  // Given back before the checks, since a folder without write permission cannot be emptied
  // either.
  fs::permissions(t.path(), fs::perms::owner_all);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"f.txt"}));
}

TEST(WriteAtomic, FullDiskLeavesTargetUntouched) {
  // /dev/full makes every write fail with ENOSPC; a folder on it is not
  // possible, so use a tiny tmpfs-like stand-in: a RLIMIT_FSIZE child.
  TempDir t;
  auto target = t.path() / "big.bin";
  write_file(target, "old");
  pid_t pid = dravik_test::fork_when_settled();
  if (pid == 0) {
    // Limits files to 16 bytes in the child alone, so 1000 bytes cannot fit. SIGXFSZ would by
    // default end the process; ignored, it lets the write fail with EFBIG, which write_atomic must
    // report.
    struct rlimit lim {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::signal(SIGXFSZ, SIG_IGN);
    // Exit code 0 stands for the expected failure. _exit skips destructors, so the child's copy of
    // t does no clean-up in the folder the parent still has to look at.
    auto r = write_atomic(target, std::string(1000, 'x'));
    ::_exit(r ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "write beyond the size limit must fail";
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"big.bin"}));
}

TEST(WriteAtomic, TemporaryNameCarriesPidAndTime) {
  auto pid = std::to_string(::getpid());
  EXPECT_EQ(atomic_temp_path("/d/out.json", 42), fs::path("/d/.out.json.tmp-" + pid + "-42"));
  EXPECT_EQ(atomic_temp_path("rel.txt", 7), fs::path(".rel.txt.tmp-" + pid + "-7"));
  // The byte FF never occurs in UTF-8, so the name is not carried over and "record" takes its
  // place; the folder, the process id and the number stay.
  EXPECT_EQ(atomic_temp_path(std::string("/d/bad\xFF"), 1), fs::path("/d/.record.tmp-" + pid + "-1"));
  // And a target with such a name is still written.
  TempDir t;
  auto target = t.path() / std::string("bad\xFF");
  ASSERT_TRUE(write_atomic(target, "x"));
  EXPECT_EQ(read_file(target), "x");
}

TEST(ReplaceFileContents, NoFolderIsCreatedAndTempIsRemovedOnFailure) {
  TempDir t;
  EXPECT_FALSE(replace_file_contents(t.path() / "missing" / "f", "x"));
  // Unlike write_atomic, this one fails on a missing folder instead of making it.
  EXPECT_FALSE(fs::exists(t.path() / "missing"));
  auto target = t.path() / "dir";
  fs::create_directory(target);
  EXPECT_FALSE(replace_file_contents(target, "x"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"dir"}));
  ASSERT_TRUE(replace_file_contents(t.path() / "f", "y", 0600));
  struct stat st {};
  ASSERT_EQ(::stat((t.path() / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteNewSynced, ReplacesAStaleFileButNeverFollowsALink) {
  TempDir t;
  auto p = t.path() / "n";
  write_file(p, "stale");
  ASSERT_TRUE(write_new_synced(p, "fresh"));
  EXPECT_EQ(read_file(p), "fresh");
  auto victim = t.path() / "victim";
  write_file(victim, "precious");
  auto link = t.path() / "link";
  fs::create_symlink(victim, link);
  ASSERT_TRUE(write_new_synced(link, "new"));
  // read_file would give "new" through the link too; this check and the victim's bytes show that
  // the link itself was replaced.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "new");
  EXPECT_EQ(read_file(victim), "precious");
}

}  // namespace
