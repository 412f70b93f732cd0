/*
 * Decides whether a hand-picked module file may be tried, and derives a short display name from a
 * path. The check classifies the path, resolves it, classifies the result again and hashes the
 * file, so the caller receives a canonical path and the digest of what lies behind it. Refusals
 * travel as reason values and become Turkish texts in a separate step. The display name is cut
 * from the text alone, without touching the file system.
 */
#include "manual/path_checks.h"

#include <optional>
#include <system_error>
#include <vector>

#include "app_dirs/digest.h"
#include "util/utf8.h"

namespace dravik_sistem_kontrol::manual {
namespace paths = dravik_qes_core::paths;

// NotFound leaves the switch and shares the final text with any value outside the enum.
std::string manual_path_error_message(ManualPathReason reason) {
  switch (reason) {
    case ManualPathReason::NotFullPath: return "Geçerli bir tam dosya yolu seçin.";
    case ManualPathReason::OutsideSystemFolders:
      return "Yalnız sistem dizinindeki kart yazılımı seçilebilir (ör. Program Files, System32, /usr/lib).";
    case ManualPathReason::DownloadsOrTemp:
      return "İndirilenler veya Geçici klasördeki dosyalar güvenlik gereği kabul edilmez. Yalnız ESHS'nizin resmî "
             "kart yazılımını seçin.";
    case ManualPathReason::NetworkShare: return "Ağ paylaşımındaki (UNC) dosyalar kabul edilmez.";
    case ManualPathReason::NotFound: break;
  }
  return "Seçilen dosya bulunamadı.";
}

// An empty result means the class is accepted, and only SystemFolder gives one. A value outside
// the enum is refused by the last return, so a class added later stays refused until it is given a
// case.
std::optional<ManualPathReason> path_class_reason(paths::PathClass klass) {
  switch (klass) {
    case paths::PathClass::SystemFolder: return std::nullopt;
    case paths::PathClass::Relative: return ManualPathReason::NotFullPath;
    case paths::PathClass::Local: return ManualPathReason::OutsideSystemFolders;
    case paths::PathClass::DownloadsOrTemp: return ManualPathReason::DownloadsOrTemp;
    case paths::PathClass::Network: return ManualPathReason::NetworkShare;
  }
  return ManualPathReason::NotFullPath;
}

std::expected<AcceptedModulePath, ManualPathReason> manual_path_check(const std::filesystem::path& picked,
                                                                      paths::Platform platform) {
  if (auto r = path_class_reason(paths::path_classify(std::string_view(picked.native()), platform))) {
    return std::unexpected(*r);
  }
  std::error_code ec;
  // The error_code form reports a missing file or a broken link as a value instead of throwing.
  const std::filesystem::path resolved = std::filesystem::canonical(picked, ec);
  if (ec) return std::unexpected(ManualPathReason::NotFound);
  // Classified a second time because links are now resolved: a link in a system folder that leads
  // into Downloads passes the first test and is stopped here.
  if (auto r = path_class_reason(paths::path_classify(std::string_view(resolved.native()), platform))) {
    return std::unexpected(*r);
  }
  // A folder or a device is no module file: it has no digest to pin either.
  if (!std::filesystem::is_regular_file(resolved, ec) || ec) return std::unexpected(ManualPathReason::NotFound);
  // A file that cannot be read for hashing is refused as NotFound too, so an accepted path comes
  // with a digest.
  auto digest = dravik_qes_core::app_dirs::file_sha256_hex(resolved);
  if (!digest) return std::unexpected(ManualPathReason::NotFound);
  return AcceptedModulePath{resolved.native(), std::move(*digest)};
}

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string picked_path_text(std::string_view path, paths::Platform platform) {
  const bool windows = platform == paths::Platform::Windows;
  std::string_view rest = path;
  if (windows) {
    // A "\\?\" or "\\?\UNC\" prefix, a drive ("C:") and a share ("\\server\share") are no file names.
    if (rest.starts_with("\\\\?\\UNC\\")) {
      // Drops the 8 characters of the prefix, then server and share: "\\?\UNC\srv\share\a.dll"
      // goes to "srv\share\a.dll" and then "a.dll". This test must stay ahead of the plain "\\?\"
      // one, which also matches such a path. If a separator is missing, nothing is left and the
      // fallback text is returned.
      rest.remove_prefix(8);
      for (int skip = 0; skip < 2; ++skip) {
        const auto cut = rest.find_first_of("\\/");
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      }
    } else if (rest.starts_with("\\\\?\\")) {
      rest.remove_prefix(4);
    } else if (rest.size() >= 2 && (rest[0] == '\\' || rest[0] == '/') && (rest[1] == '\\' || rest[1] == '/')) {
      rest.remove_prefix(2);
      for (int skip = 0; skip < 2; ++skip) {
        const auto cut = rest.find_first_of("\\/");
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      }
    }
    // Runs after the prefixes are gone, so "\\?\C:\a.dll" loses its drive as well. "C:a.dll" gives
    // "a.dll".
    if (rest.size() >= 2 && ascii_letter(rest[0]) && rest[1] == ':') rest.remove_prefix(2);
  }
  std::string_view last;
  std::size_t start = 0;
  // The index runs one past the end so that the end of the text closes the last component. Empty
  // parts and "." do not replace `last`: "lib/./a.so/" gives "a.so".
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    const bool sep = i == rest.size() || rest[i] == '/' || (windows && rest[i] == '\\');
    if (!sep) continue;
    const std::string_view part = rest.substr(start, i - start);
    if (!part.empty() && part != ".") last = part;
    start = i + 1;
  }
  // "/" leaves `last` empty and "dir/.." leaves "..": neither names a file.
  if (last.empty() || last == "..") return "seçilen dosya";
  return dravik_qes_core::util::utf8_lossy(last);
}

std::string picked_path_text(const std::filesystem::path& path) {
  return picked_path_text(std::string_view(path.native()), paths::Platform::Linux);
}

}  // namespace dravik_sistem_kontrol::manual
