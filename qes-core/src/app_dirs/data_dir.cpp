/*
 * Picks the per-user data folder and derives from it the paths of what lies inside. Each path
 * builder goes through data_dir(), so they agree on the folder as long as HOME stays the same. The
 * std::optional builders give nullopt when no folder can be found, while the std::expected ones
 * carry kNoDataDirText. None of them calls ensure_data_dir, so a returned path may not exist yet.
 */
#include "app_dirs/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/known_folders.h"

namespace dravik_qes_core::app_dirs {
namespace fs = std::filesystem;

std::optional<fs::path> data_dir() {
  // An empty or relative HOME would put the data folder wherever the process
  // happens to run; such a value counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / kDataDirName;
  }
  if (auto home = dravik_platform::passwd_home()) return *home / kDataDirName;
  return std::nullopt;
}

std::optional<fs::path> config_path() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / "config.json";
}

std::optional<fs::path> trusted_roots_dir() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / "trusted-roots";
}

std::expected<fs::path, std::string> app_data_dir() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(std::string(kNoDataDirText));
  return *dir;
}

namespace {
std::expected<fs::path, std::string> sub(const char* name) {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return *dir / name;
}
}  // namespace

std::expected<fs::path, std::string> templates_dir() { return sub("templates"); }
std::expected<fs::path, std::string> persons_dir() { return sub("persons"); }
std::expected<fs::path, std::string> assets_dir() { return sub("assets"); }

std::expected<void, util::IoError> ensure_data_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    // Parents get the default mode under the umask; only the last folder is made with 0700.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(util::IoError::from_error_code(ec, "app_dirs: create " + dir.parent_path().string()));
  }
  // Creating first and accepting EEXIST lets two processes start together without either failing.
  // EEXIST also comes back for a plain file of that name, which the check below turns into
  // ENOTDIR.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(util::IoError::from_errno(errno, dir, "app_dirs: create"));
  }
  struct stat st {};
  // stat follows a symbolic link, so a link to a folder is accepted.
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(util::IoError::from_errno(errno, dir, "app_dirs: stat"));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(util::IoError::from_errno(ENOTDIR, dir, "app_dirs: create"));
  }
  return {};
}

}  // namespace dravik_qes_core::app_dirs
