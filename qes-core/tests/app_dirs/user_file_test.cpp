// The reader of user-side files: a regular file whole, anything else refused at once, a bound kept.
#include "app_dirs/user_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "app_dirs/atomic_write.h"
#include "kit/fifo_trap.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::app_dirs;
using dravik_qes_core::util::IoErrorKind;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

TEST(UserFile, ReadsARegularFileWholeAndRefusesWhatIsNotOne) {
  TempDir t;
  // The last of the 300000 bytes differs from the others, so content cut short or with a wrong end
  // cannot compare equal.
  std::string content(300000, 'a');
  content[299999] = 'z';
  write_file(t.path() / "belge.pdf", content);
  EXPECT_EQ(read_user_file(t.path() / "belge.pdf"), content);
  write_file(t.path() / "bos", "");
  EXPECT_EQ(read_user_file(t.path() / "bos"), "");
  // By default a link to a regular file is followed. The same link is refused with ELOOP in the
  // table below, where no_follow is set.
  fs::create_symlink(t.path() / "belge.pdf", t.path() / "bag.pdf");
  EXPECT_EQ(read_user_file(t.path() / "bag.pdf"), content);

  // os_error holds the errno expected when the system refuses the path, as ENOENT for a missing
  // file. It is 0 in the rows for a folder, a device and a file over the bound.
  struct Row {
    const char* name;
    fs::path path;
    UserFileRead how;
    IoErrorKind kind;
    int os_error;
  };
  fs::create_symlink("/dev/null", t.path() / "aygit.pdf");
  const Row rows[] = {
      {"missing", t.path() / "yok.pdf", {}, IoErrorKind::NotFound, ENOENT},
      {"a folder", t.path(), {}, IoErrorKind::InvalidInput, 0},
      {"a device behind a link", t.path() / "aygit.pdf", {}, IoErrorKind::InvalidInput, 0},
      {"a link where none is taken", t.path() / "bag.pdf", {.no_follow = true}, IoErrorKind::Other, ELOOP},
      {"over the bound", t.path() / "belge.pdf", {.max_bytes = content.size() - 1}, IoErrorKind::InvalidData, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto read = read_user_file(r.path, r.how);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, r.kind) << read.error().message;
    EXPECT_EQ(read.error().os_error, r.os_error) << read.error().message;
  }
  // The bound is inclusive: 300000 bytes pass with max_bytes 300000, while the last row above
  // refuses them with 299999.
  EXPECT_EQ(read_user_file(t.path() / "belge.pdf", {.max_bytes = content.size()}), content);
}

// A FIFO without a writer in a file's place: the read gives up at once instead of waiting for ever, through
// the general reader of settings, templates and audit files too.
TEST(UserFile, AFifoNeverHoldsTheReader) {
  TempDir t;
  // The outer optional stays empty until the call returns, which keeps "never came back" apart
  // from "came back with an error". It must be checked before the inner result is read.
  std::optional<std::expected<std::string, dravik_qes_core::util::IoError>> direct, general;
  EXPECT_TRUE(dravik_test::returns_beside_fifo(t.path() / "kuyruk.pdf", [&] { direct = read_user_file(t.path() / "kuyruk.pdf"); }));
  ASSERT_TRUE(direct);
  ASSERT_FALSE(*direct);
  EXPECT_EQ(direct->error().kind, IoErrorKind::InvalidInput);
  EXPECT_TRUE(dravik_test::returns_beside_fifo(t.path() / "config.json", [&] { general = read_file_bytes(t.path() / "config.json"); }));
  ASSERT_TRUE(general);
  EXPECT_FALSE(*general);
}

TEST(UserFile, AppendOpensOnlyARegularFileAndNeverWaits) {
  TempDir t;
  auto fd = open_user_file_for_append(t.path() / "audit.log", 0600);
  ASSERT_TRUE(fd) << fd.error().message;
  ASSERT_EQ(::write(*fd, "a\n", 2), 2);
  ::close(*fd);
  // The second open finds an existing file and must keep its content; truncating it, or writing
  // from offset 0, would lose the "a" line.
  fd = open_user_file_for_append(t.path() / "audit.log", 0600);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(*fd, "b\n", 2), 2);
  ::close(*fd);
  EXPECT_EQ(dravik_test::read_file(t.path() / "audit.log"), "a\nb\n");
  struct stat st {};
  ASSERT_EQ(::stat((t.path() / "audit.log").c_str(), &st), 0);
  // The mask drops the file type bits. 0600 grants nothing to group or others, so a usual umask
  // such as 022 takes nothing away from it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Opening a FIFO for writing normally blocks until a reader comes, so the append side needs its
  // own check beside the two for reading.
  std::optional<std::expected<int, dravik_qes_core::util::IoError>> fifo;
  EXPECT_TRUE(dravik_test::returns_beside_fifo(t.path() / "kuyruk.log", [&] {
    fifo = open_user_file_for_append(t.path() / "kuyruk.log", 0600);
  }));
  ASSERT_TRUE(fifo);
  EXPECT_FALSE(*fifo);
  EXPECT_FALSE(open_user_file_for_append(t.path(), 0600));  // a folder
}

}  // namespace
