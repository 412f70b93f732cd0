/*
 * Checks how a driver file picked by hand is accepted or refused, and what the user is told about
 * it. The tests follow the order of the check itself: first the class of the path as text, then
 * the resolved file, and at the end the canonical path and digest of an accepted one. The text
 * tables name their platform and touch no files, so Windows rows run on any host. The tests on
 * real files use Linux paths and a temporary folder.
 */
#include "manual/path_checks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_dirs/digest.h"

namespace dravik_sistem_kontrol::manual {
namespace {

namespace fs = std::filesystem;
using dravik_qes_core::paths::Platform;
using dravik_qes_core::paths::path_classify;

TEST(ManualPathMessage, ExactTextPerReason) {
  const std::vector<std::pair<ManualPathReason, std::string>> cases = {
      {ManualPathReason::NotFullPath, "Geçerli bir tam dosya yolu seçin."},
      {ManualPathReason::OutsideSystemFolders,
       "Yalnız sistem dizinindeki kart yazılımı seçilebilir (ör. Program Files, System32, /usr/lib)."},
      {ManualPathReason::DownloadsOrTemp,
       "İndirilenler veya Geçici klasördeki dosyalar güvenlik gereği kabul edilmez. Yalnız ESHS'nizin resmî kart "
       "yazılımını seçin."},
      {ManualPathReason::NetworkShare, "Ağ paylaşımındaki (UNC) dosyalar kabul edilmez."},
      {ManualPathReason::NotFound, "Seçilen dosya bulunamadı."},
  };
  for (const auto& [reason, text] : cases) EXPECT_EQ(manual_path_error_message(reason), text);
}

// The first check, the class of the path as picked, for the Windows rows and the Linux ones.
TEST(ManualPathCheck, ClassOfThePickedPath) {
  struct Case {
    std::string path;
    Platform platform;
    std::optional<ManualPathReason> reason;
  };
  const std::vector<Case> cases = {
      {"akisp11.dll", Platform::Windows, ManualPathReason::NotFullPath},
      {"C:\\Users\\kullanici\\Downloads\\akisp11.dll", Platform::Windows, ManualPathReason::DownloadsOrTemp},
      {"C:\\Program Files\\Temp\\akisp11.dll", Platform::Windows, ManualPathReason::DownloadsOrTemp},
      {"D:\\Program Files\\AKIS\\akisp11.dll", Platform::Windows, ManualPathReason::OutsideSystemFolders},
      {"C:\\Program Filesx\\akisp11.dll", Platform::Windows, ManualPathReason::OutsideSystemFolders},
      {"C:/Program Files/AKIS/akisp11.dll", Platform::Windows, std::nullopt},
      {"\\\\?\\C:\\Windows\\System32\\akisp11.dll", Platform::Windows, std::nullopt},
      {"\\\\?\\UNC\\server\\share\\akisp11.dll", Platform::Windows, ManualPathReason::NetworkShare},
      {"\\\\server\\share\\akisp11.dll", Platform::Windows, ManualPathReason::NetworkShare},
      {"libakisp11.so", Platform::Linux, ManualPathReason::NotFullPath},
      {"/home/k/Downloads/libakisp11.so", Platform::Linux, ManualPathReason::DownloadsOrTemp},
      {"/tmp/libakisp11.so", Platform::Linux, ManualPathReason::DownloadsOrTemp},
      {"/home/k/libakisp11.so", Platform::Linux, ManualPathReason::OutsideSystemFolders},
      {"//server/share/libakisp11.so", Platform::Linux, ManualPathReason::NetworkShare},
      {"/usr/lib/libakisp11.so", Platform::Linux, std::nullopt},
      {"/opt/akis/libakisp11.so", Platform::Linux, std::nullopt},
      {"/Library/akis/libakisp11.dylib", Platform::MacOS, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_class_reason(path_classify(c.path, c.platform)), c.reason) << c.path;
  }
}

// The later checks on files: the resolved path is classed again, a missing file is reason 4.
TEST(ManualPathCheck, ResolvesAndHashesOnlyAcceptedFiles) {
  // Not const, because mkdtemp writes the real folder name over the X characters in place.
  std::string tmpl = (fs::temp_directory_path() / "sk-manual-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path module = dir / "libp11.so";
  std::ofstream(module) << "not really a module";

  // The file exists, so this refusal comes from where it lies and not from a failed lookup.
  EXPECT_EQ(manual_path_check(module).error(), ManualPathReason::DownloadsOrTemp);
  // The folder is an accepted one, so the check gets past the class of the path and fails on the
  // missing file.
  EXPECT_EQ(manual_path_check("/usr/lib/dravik-no-such-module.so").error(), ManualPathReason::NotFound);
  // A folder in a system folder is no module file.
  EXPECT_EQ(manual_path_check("/usr/lib/x86_64-linux-gnu").error(), ManualPathReason::NotFound);
  // A bare name is refused for its form, before it matters whether such a file exists.
  EXPECT_EQ(manual_path_check("lib.so").error(), ManualPathReason::NotFullPath);
  // A path that reads as a system folder but resolves elsewhere is classed again after resolving.
  if (fs::exists("/etc/hostname")) {
    // The text begins with /usr/lib but resolves to /etc/hostname. Without the second classing
    // after resolving, the ".." parts would carry any file past the folder rule.
    EXPECT_EQ(manual_path_check("/usr/lib/../../etc/hostname").error(), ManualPathReason::OutsideSystemFolders);
  }
  fs::remove_all(dir);
}

TEST(ManualPathCheck, AcceptsASystemLibraryWithItsDigest) {
  // Any shared object of the system will do; the C library is always there.
  const fs::path libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";
  // The path holds only on x86_64 systems with Debian's multiarch layout; elsewhere the test is
  // skipped and does not fail.
  if (!fs::exists(libc)) GTEST_SKIP() << "no " << libc;
  auto ok = manual_path_check(libc);
  ASSERT_TRUE(ok) << static_cast<int>(ok.error());
  // Both results belong to the resolved file, so a symbolic link is reported and hashed as its
  // target.
  EXPECT_EQ(ok->canonical, fs::canonical(libc).string());
  EXPECT_EQ(ok->sha256_hex, dravik_qes_core::app_dirs::file_sha256_hex(fs::canonical(libc)).value());
}

TEST(PickedPathText, LastOrdinaryComponent) {
  struct Case {
    std::string path;
    Platform platform;
    std::string text;
  };
  // A path without an ordinary last component gives the fallback text: a bare drive, a bare share,
  // the root, an empty path or one ending in "..". A "." is skipped, so "x.so/." still gives
  // "x.so". The byte ff is not valid UTF-8 and becomes U+FFFD, the bytes ef bf bd. On Linux a
  // backslash is an ordinary character, so "a\b.so" stays whole.
  const std::vector<Case> cases = {
      {"C:\\Program Files\\AKIS\\akisp11.dll", Platform::Windows, "akisp11.dll"},
      {"C:\\", Platform::Windows, "seçilen dosya"},
      {"C:", Platform::Windows, "seçilen dosya"},
      {"\\\\?\\C:\\Windows\\System32\\akisp11.dll", Platform::Windows, "akisp11.dll"},
      {"\\\\server\\share", Platform::Windows, "seçilen dosya"},
      {"\\\\?\\UNC\\server\\share\\x\\p11.dll", Platform::Windows, "p11.dll"},
      {"C:\\a\\.\\p11.dll\\.", Platform::Windows, "p11.dll"},
      {"/usr/lib/ç.so", Platform::Linux, "ç.so"},
      {"/usr/lib/\xff.so", Platform::Linux, "\xef\xbf\xbd.so"},
      {"/usr/lib/x.so/.", Platform::Linux, "x.so"},
      {"/usr/lib/..", Platform::Linux, "seçilen dosya"},
      {"/", Platform::Linux, "seçilen dosya"},
      {"", Platform::Linux, "seçilen dosya"},
      {"/usr/lib/a\\b.so", Platform::Linux, "a\\b.so"},
      {"rel.so", Platform::Linux, "rel.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(picked_path_text(c.path, c.platform), c.text) << c.path;
  EXPECT_EQ(picked_path_text(fs::path("/opt/akis/libakisp11.so")), "libakisp11.so");
}

}  // namespace
}  // namespace dravik_sistem_kontrol::manual
