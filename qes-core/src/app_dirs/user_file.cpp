#include "app_dirs/user_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded_read.h"
#include "platform/unique_fd.h"

namespace dravik_qes_core::app_dirs {

using util::IoError;

namespace {

// O_NONBLOCK: opening a FIFO for reading returns at once, for writing without a reader fails with ENXIO,
// and neither a FIFO nor a device is read once fstat has said what it is. O_NOCTTY: a terminal named by
// the user never becomes this process's controlling terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::expected<void, IoError> regular_file(int fd, const std::filesystem::path& path, struct stat& st) {
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno, path, "read: fstat"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::invalid_input("read: not a regular file: " + path.string()));
  return {};
}

}  // namespace

std::expected<std::string, IoError> read_user_file(const std::filesystem::path& path, const UserFileRead& how) {
  dravik_platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | kOpenFlags | (how.no_follow ? O_NOFOLLOW : 0)));
  if (!fd) return std::unexpected(IoError::from_errno(errno, path, "read"));
  struct stat st {};
  if (auto ok = regular_file(fd.get(), path, st); !ok) return std::unexpected(ok.error());
  const auto too_large = [&] {
    return IoError::invalid_data("read: " + path.string() + " is larger than " + std::to_string(how.max_bytes) +
                                 " bytes");
  };
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > how.max_bytes) return std::unexpected(too_large());
  // The file may grow between the look and the read: the read stops one byte past the bound to notice.
  auto content = dravik_platform::read_bounded(fd.get(), static_cast<std::uint64_t>(st.st_size), how.max_bytes);
  if (!content) return std::unexpected(IoError::from_errno(content.error(), path, "read"));
  if (content->size() > how.max_bytes) return std::unexpected(too_large());
  return std::move(*content);
}

std::expected<int, IoError> open_user_file_for_append(const std::filesystem::path& path, unsigned mode) {
  dravik_platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(IoError::from_errno(errno, path, "append"));
  struct stat st {};
  if (auto ok = regular_file(fd.get(), path, st); !ok) return std::unexpected(ok.error());
  // Writes to a regular file never wait anyway; the flag goes, so a write is never cut short for it.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

}  // namespace dravik_qes_core::app_dirs
