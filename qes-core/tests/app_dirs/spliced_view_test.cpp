// A mapped file with bytes appended behind it, read as one view: every size around a page boundary reads back
// as the file then what was appended, the room is a hard limit, a cut never reaches into the file, and a file
// shrunk under the view is read without a crash and reported, with the appended bytes intact.
#include "app_dirs/spliced_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "app_dirs/mapped_input.h"
#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

std::string pattern(std::size_t n, char first) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

TEST(SplicedView, FileThenAppendedBytesAtEverySizeAroundAPage) {
  const std::size_t sizes[] = {0, 1, kPage - 1, kPage, kPage + 1, 3 * kPage + 17};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir t;
    const std::string file = pattern(size, 'a');
    write_file(t / "in.pdf", file);
    auto in = MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(in);
    const std::string first = pattern(kPage + 5, 'A');
    const std::string second = pattern(3, '0');
    const std::size_t room = first.size() + second.size();
    auto view = SplicedView::over(*in, room);
    ASSERT_TRUE(view) << view.error().message;
    // The file's first byte sits on a large-page boundary, as its offset 0 does in the page cache: the kernel
    // maps cached large folios whole only there, and reads through a misaligned view are many times slower.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view->bytes().data()) % (std::uintptr_t{2} << 20), 0u);
    EXPECT_EQ(view->bytes(), file);
    EXPECT_EQ(view->file_size(), size);
    EXPECT_TRUE(view->appended().empty());
    ASSERT_TRUE(view->append(first));
    ASSERT_TRUE(view->append(second));
    EXPECT_EQ(view->bytes(), file + first + second);
    EXPECT_EQ(view->appended(), first + second);
    // Full: one more byte is refused and changes nothing.
    EXPECT_FALSE(view->append("x"));
    EXPECT_EQ(view->size(), size + room);
    // A cut keeps the file's bytes, and what is appended after it replaces what was cut.
    view->cut(size + 2);
    EXPECT_EQ(view->bytes(), file + first.substr(0, 2));
    view->cut(0);
    EXPECT_EQ(view->bytes(), file);
    ASSERT_TRUE(view->append(second));
    EXPECT_EQ(view->bytes(), file + second);
    // The view outlives the input it was made from, and moves with its bytes.
    in = std::unexpected(dravik_qes_core::util::IoError::invalid_input("closed"));
    SplicedView moved = std::move(*view);
    EXPECT_EQ(moved.bytes(), file + second);
    EXPECT_FALSE(moved.faulted());
    EXPECT_EQ(dravik_test::read_file(t / "in.pdf"), file);
  }
}

TEST(SplicedView, AFileShrunkUnderTheViewIsReportedNotFatal) {
  TempDir t;
  const std::string file = pattern(4 * kPage + 100, 'a');
  write_file(t / "in.pdf", file);
  auto in = MappedInput::open(t / "in.pdf");
  ASSERT_TRUE(in);
  auto view = SplicedView::over(*in, 64);
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->append("tail"));
  fs::resize_file(t / "in.pdf", 10);
  std::size_t sum = 0;
  for (char c : view->bytes()) sum += static_cast<unsigned char>(c);
  EXPECT_GT(sum, 0u);
  EXPECT_TRUE(view->faulted());
  // The bytes after the file's whole pages are the process's own and survive.
  EXPECT_EQ(view->appended(), "tail");
  EXPECT_EQ(view->bytes().substr(4 * kPage), file.substr(4 * kPage) + "tail");
}

}  // namespace
