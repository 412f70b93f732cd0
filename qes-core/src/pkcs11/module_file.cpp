// A module file opened once for vetting and loading, so that the bytes checked are the bytes that run.
#include "pkcs11/module_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_dirs/digest.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Opens a module file once and lets hashing and loading refer to that descriptor, not to a path
// that may later name another file. open_module_file resolves the path, and open_module_at opens
// the result and checks it. module_file_sha256 and module_load_path then reach the same file
// through /proc/self/fd. The latter keeps a duplicate descriptor per file in a process-wide map
// under g_registry_mutex, so its path outlives the ModuleFile.
std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> fd_path(int fd) {
  char buf[PATH_MAX + 1];
  const std::string link = proc_fd_path(fd);
  // readlink adds no terminator, so the returned length alone ends the string.
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

struct FileId {
  dev_t dev;
  ino_t ino;
  // Inode numbers are unique only within one device, so both values form the key.
  bool operator<(const FileId& o) const { return std::pair(dev, ino) < std::pair(o.dev, o.ino); }
};

// One descriptor per module file identity, kept until the process exits.
std::mutex g_registry_mutex;
std::map<FileId, int>& registry() {
  static auto* map = new std::map<FileId, int>();  // never destroyed: loaded modules outlive statics
  return *map;
}

}  // namespace

ModuleFile::ModuleFile(ModuleFile&& other) noexcept
    : path_(std::move(other.path_)), canonical_(std::move(other.canonical_)), fd_(std::exchange(other.fd_, -1)) {}

ModuleFile& ModuleFile::operator=(ModuleFile&& other) noexcept {
  // Without this test a self-move would close the descriptor the object still needs.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    canonical_ = std::move(other.canonical_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ModuleFile::~ModuleFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> canonical_module_path(std::string_view path) {
  // An embedded NUL would end the C string early, and realpath would resolve a different, shorter
  // path.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string p(path);
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::expected<ModuleFile, util::IoError> open_module_at(std::string_view given, const std::string& canonical) {
  if (canonical.empty() || canonical.find('\0') != std::string::npos) {
    return std::unexpected(util::IoError::invalid_input("module_file: invalid path"));
  }
  // A canonical path has no links left, so O_NOFOLLOW fails if the last component has become one
  // since. It does not cover the directories above; the comparison with fd_path does.
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(util::IoError::from_errno(errno, canonical, "module_file: open"));
  // `file` owns the descriptor from here on, so the error returns below close it.
  ModuleFile file(std::string(given), canonical, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(util::IoError::from_errno(errno, canonical, "module_file: fstat"));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(util::IoError::invalid_input("module_file: not a regular file: " + canonical));
  }
  const auto opened_at = fd_path(fd);
  if (!opened_at || *opened_at != canonical) {
    return std::unexpected(util::IoError::invalid_data("module_file: file moved while it was opened: " + canonical));
  }
  return file;
}

std::expected<ModuleFile, util::IoError> open_module_file(std::string_view path) {
  const auto canonical = canonical_module_path(path);
  if (!canonical) {
    return std::unexpected(util::IoError::from_errno(ENOENT, std::string(path), "module_file: canonicalise"));
  }
  return open_module_at(path, *canonical);
}

std::expected<std::string, util::IoError> module_file_sha256(const ModuleFile& file) {
  // A private descriptor of the same open file would share the offset; read
  // from the start through a fresh one of the same file instead.
  const int fd = ::open(proc_fd_path(file.fd()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::IoError::from_errno(errno, "module_file: reopen"));
  struct stat a {}, b {};
  // Device and inode must match before hashing, so the digest belongs to the file that `file`
  // holds.
  if (::fstat(fd, &a) != 0 || ::fstat(file.fd(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    ::close(fd);
    return std::unexpected(util::IoError::invalid_data("module_file: descriptor changed"));
  }
  auto digest = app_dirs::fd_sha256_hex(fd);
  ::close(fd);
  return digest;
}

std::expected<std::string, util::IoError> module_load_path(const ModuleFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(util::IoError::from_errno(errno, "module_file: fstat"));
  const FileId id{st.st_dev, st.st_ino};
  // Held over lookup and insertion, so two threads cannot both add a descriptor for one file.
  std::lock_guard lock(g_registry_mutex);
  auto& map = registry();
  auto it = map.find(id);
  if (it == map.end()) {
    // Asks for a number of 3 or higher, clear of the standard streams. The duplicate is never
    // closed here, so its number is not reused and the returned path keeps naming this file.
    const int kept = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return std::unexpected(util::IoError::from_errno(errno, "module_file: dup"));
    it = map.emplace(id, kept).first;
  }
  return proc_fd_path(it->second);
}

}  // namespace dravik_qes_core::pkcs11
