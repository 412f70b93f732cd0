// sign_pdf's save: the source is mapped and copied into the signed file only once the user has chosen where
// it goes, so a source changed in the meantime is refused; a write that fails for lack of room or rights
// leaves the target as it was and no temporary file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kit/file_modes_bind.h"
#include "sign/sign_road_rig.h"
#include "support/private_mounts.h"

namespace {

using namespace sign_road_test;

const std::string kChangedText = "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın.";
// A write that fails for a cause no text names (here the file size limit) says only what failed.
const std::string kWriteFailedText = "İmzalı dosya yazılamadı.";

TEST_F(SignRoad, ASourceChangedBeforeTheSaveIsRefused) {
  sign_in();
  const fs::path pdf = home_.path() / "belge.pdf";
  const fs::path target = home_.path() / "var.pdf";
  struct Row {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> change;
    bool target_is_source;
  };
  const Row rows[] = {
      {"extended", [](const fs::path& p, const std::string& in) { write_text(p, in + "% ek\n"); }, false},
      {"truncated", [](const fs::path& p, const std::string& in) { write_text(p, in.substr(0, in.size() / 2)); }, false},
      {"rewritten in place, same size",
       [](const fs::path& p, const std::string& in) {
         std::string other = in;
         other[other.size() - 2] = 'X';
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0);
         f.write(other.data(), static_cast<std::streamsize>(other.size()));
       },
       false},
      {"replaced by another file",
       [](const fs::path& p, const std::string& in) {
         const fs::path other = p.parent_path() / "yeni.pdf";
         write_text(other, in);
         fs::rename(other, p);
       },
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string input = pdf_one_page();
    write_text(pdf, input);
    write_text(target, "eski içerik");
    std::string source_after;
    Run run = sign(request(pdf, rsa_, "B-B"), (r.target_is_source ? pdf : target).string(), [&] {
      r.change(pdf, input);
      source_after = read_text(pdf);
    });
    ASSERT_FALSE(run.result) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(run.result.error(), kChangedText);
    EXPECT_EQ(read_text(target), "eski içerik");
    EXPECT_EQ(read_text(pdf), source_after);
    no_temporary_files(home_.path());
  }
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"DOCUMENT_CHANGED\""), 4u);
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true"), 0u);
}

TEST_F(SignRoad, AFullDiskLeavesTheTargetAsItWas) {
  sign_in();
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const fs::path target = home_.path() / "var.pdf";
  write_text(target, "eski içerik");
  // The file size limit is set while the dialog is open, so only the signed file meets it: the source's bytes
  // fit, the signed revision does not. SIGXFSZ is ignored so the write fails with EFBIG instead.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  Run run = sign(request(pdf, rsa_, "B-B"), target.string(), [&] {
    struct rlimit tight = before;
    tight.rlim_cur = input.size() + 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(run.result) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(run.result.error(), kWriteFailedText);
  EXPECT_EQ(read_text(target), "eski içerik");
  EXPECT_EQ(read_text(pdf), input);
  no_temporary_files(home_.path());
}

TEST_F(SignRoad, AReadOnlyFolderLeavesNothing) {
  DRAVIK_TEST_WHERE_FILE_MODES_BIND();
  sign_in();
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const fs::path folder = home_.path() / "salt-okunur";
  fs::create_directories(folder);
  write_text(folder / "var.pdf", "eski içerik");
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  Run run = sign(request(pdf, rsa_, "B-B"), (folder / "var.pdf").string());
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(run.result) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(run.result.error(),
            "İmzalı dosya yazılamadı. Hedef klasöre yazma izni yok, klasör izinlerini kontrol edin.");
  EXPECT_EQ(read_text(folder / "var.pdf"), "eski içerik");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A folder whose name is not UTF-8 (a Latin-5 "Sözleşme" from an old archive): the signature is published
// there and the page is told the path as display text, with the replacement character, not a failure.
TEST_F(SignRoad, AFolderNameThatIsNotUtf8IsAnsweredAsDisplayText) {
  sign_in();
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const fs::path folder = home_.path() / std::string("S\xf6zle\xfeme");
  fs::create_directories(folder);
  const fs::path target = folder / "imzali.pdf";
  Run run = sign(request(pdf, rsa_, "B-B"), target.string());
  ASSERT_TRUE(run.result) << run.result.error();
  const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->output_path, (home_.path() / "S\uFFFDzle\uFFFDme" / "imzali.pdf").string());
  // The answer can be written as JSON, which a raw path could not.
  EXPECT_NO_THROW((void)sign_pdf_result_json(*run.result).dump());
  check_tools(target, input);
}

// A save that fails names the cause it met, in the words the bulk road uses too, and leaves the target as it
// was with no temporary file beside it: a full disk and a read-only disk, as root meets them too.
TEST_F(SignRoad, AFailedSaveNamesTheCauseItMet) {
  if (!private_mounts()) GTEST_SKIP() << "needs the private mount namespace of the suite's launcher";
  sign_in();
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> mount;
    const char* text;
  };
  const Row rows[] = {
      {"full disk",
       [](const fs::path& folder) {
         ASSERT_EQ(::mount("dravik-test-full", folder.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
         write_text(folder / "var.pdf", "eski içerik");
         fill_to_the_last_block(folder);
       },
       "İmzalı dosya yazılamadı. Hedef klasörde yeterli disk alanı yok."},
      {"read-only disk",
       [](const fs::path& folder) {
         write_text(folder / "var.pdf", "eski içerik");
         ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
         ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
             << std::strerror(errno);
       },
       "İmzalı dosya yazılamadı. Hedef klasör salt okunur bir diskte, başka bir klasör seçin."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path folder = home_.path() / (std::string("hedef-") + (r.name[0] == 'f' ? "dolu" : "salt-okunur"));
    fs::create_directories(folder);
    r.mount(folder);
    Unmount unmount{folder};
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(folder)) before.push_back(e.path().filename().string());
    Run run = sign(request(pdf, rsa_, "B-B"), (folder / "var.pdf").string());
    ASSERT_FALSE(run.result) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(run.result.error(), r.text);
    EXPECT_EQ(read_text(folder / "var.pdf"), "eski içerik");
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(folder)) after.push_back(e.path().filename().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_text(pdf), input);
  }
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true"), 0u);
}

}  // namespace
