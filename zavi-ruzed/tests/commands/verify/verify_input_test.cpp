// The size limits by extension at their exact bounds (sparse files, nothing really written), the read's
// failure texts, and files that are not regular being refused at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/verify/verify_input.h"

namespace {
namespace fs = std::filesystem;
namespace cv = dravik_zozo_derez::commands::verify;

class VerifyInput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "verify-input-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A sparse file of exactly `size` bytes.
  fs::path sized(const std::string& name, std::uint64_t size) {
    const fs::path p = dir_ / name;
    { std::ofstream(p, std::ios::binary); }
    fs::resize_file(p, size);
    return p;
  }
  fs::path dir_;
};

TEST_F(VerifyInput, EachExtensionAtItsBoundAndOneByteOver) {
  struct Case {
    std::string name;
    std::uint64_t limit;
    std::string_view text;
  };
  const Case cases[] = {
      {"a.eyp", 52428800, cv::kPackageTooLarge},    {"b.EYP", 52428800, cv::kPackageTooLarge},
      {"c.eyps", 52428800, cv::kPackageTooLarge},   {"d.UDF", 20971520, cv::kUdfTooLarge},
      {"e.xml", 268435456, cv::kXmlTooLarge},       {"f.XmL", 268435456, cv::kXmlTooLarge},
      {"g.pdf", 629145600, cv::kFileTooLarge},      {"noext", 629145600, cv::kFileTooLarge},
      {".xml", 629145600, cv::kFileTooLarge},        // only a leading dot: no extension
      {"h.\xC3\x9C" "DF", 629145600, cv::kFileTooLarge},  // a non-ASCII capital is not folded
      {"trailing.", 629145600, cv::kFileTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cv::verify_input_limits(sized(c.name, c.limit)), std::nullopt);
    EXPECT_EQ(cv::verify_input_limits(sized(c.name, c.limit + 1)), std::string(c.text));
  }
}

TEST_F(VerifyInput, ReadsTheWholeFileAndRefusesOneOverTheLimitUnread) {
  const fs::path small = dir_ / "doc.pdf";
  std::string bytes = "%PDF-1.7\n";
  bytes += std::string(1000, '\0');
  bytes += "tail";
  { std::ofstream(small, std::ios::binary) << bytes; }
  EXPECT_EQ(cv::read_verify_input(small), bytes);

  const auto over = cv::read_verify_input(sized("big.udf", 20971521));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), cv::kUdfTooLarge);
  // Exactly at the bound the whole file is read.
  const auto at = cv::read_verify_input(sized("ok.udf", 20971520));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 20971520u);
}

TEST_F(VerifyInput, ReadFailuresGiveTheirTexts) {
  const fs::path missing = dir_ / "gone.pdf";
  EXPECT_EQ(cv::verify_input_limits(missing), std::nullopt);
  EXPECT_EQ(cv::read_verify_input(missing).error(), cv::kFileNotFound);
  EXPECT_EQ(cv::read_verify_input(dir_ / "no-folder" / "x.pdf").error(), cv::kFileNotFound);
  if (::geteuid() != 0) {
    const fs::path locked = dir_ / "locked.pdf";
    { std::ofstream(locked) << "x"; }
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(cv::read_verify_input(locked).error(), cv::kFileAccessDenied);
  }
}

// An entry that is no file is refused at once with its name and what it is: trying again cannot read it.
TEST_F(VerifyInput, EntriesThatAreNoFileAreNamedAndRefusedWithoutBlocking) {
  const fs::path folder = dir_ / "Belgeler";
  fs::create_directory(folder);
  const fs::path fifo = dir_ / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.pdf");
  const fs::path socket_path = dir_ / "soket.xml";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const struct {
    fs::path path;
    std::string text;
  } rows[] = {
      {folder, "\"Belgeler\" bir klasör; yalnızca diskteki dosyalar doğrulanabilir."},
      // As a file manager or a shell passes a folder, with its closing "/".
      {folder.string() + "/", "\"Belgeler\" bir klasör; yalnızca diskteki dosyalar doğrulanabilir."},
      // No writer ever opens the FIFO: a blocking open or read would hang this test.
      {fifo, "\"pipe.pdf\" bir dosya değil, adlandırılmış bir boru (FIFO); yalnızca diskteki dosyalar doğrulanabilir."},
      {"/dev/zero", "\"zero\" bir dosya değil, bir aygıt; yalnızca diskteki dosyalar doğrulanabilir."},
      // Through a link the target decides; the name is the one the user gave.
      {dir_ / "zero.pdf", "\"zero.pdf\" bir dosya değil, bir aygıt; yalnızca diskteki dosyalar doğrulanabilir."},
      {socket_path, "\"soket.xml\" bir dosya değil, bir soket; yalnızca diskteki dosyalar doğrulanabilir."},
  };
  for (const auto& row : rows) {
    const auto read = cv::read_verify_input(row.path);
    ASSERT_FALSE(read) << row.path;
    EXPECT_EQ(read.error(), row.text) << row.path;
  }
  ::close(sock);
}

}  // namespace
