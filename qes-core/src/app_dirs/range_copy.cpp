#include "app_dirs/range_copy.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace dravik_qes_core::app_dirs {
using util::IoError;

namespace {

IoError source_shrank() { return IoError::invalid_data("range_copy: the source ended before the bytes to copy"); }

// Errors that mean "this pair of files cannot be copied by the kernel", not
// "the copy failed": the buffered copy takes over from where it stopped.
bool kernel_copy_unsupported(int err) {
  return err == ENOSYS || err == EXDEV || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == EBADF ||
         err == ETXTBSY;
}

}  // namespace

std::expected<void, IoError> copy_range_buffered(int in_fd, int out_fd, std::uint64_t len, std::uint64_t from) {
  if (from >= len) return {};
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferBytes, len - from));
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  std::uint64_t at = from;
  while (at < len) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, len - at));
    ssize_t n = ::pread(in_fd, buf.get(), want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, "range_copy: read"));
    }
    if (n == 0) return std::unexpected(source_shrank());
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(out_fd, buf.get() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno, "range_copy: write"));
      }
      done += static_cast<std::size_t>(w);
    }
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> copy_range_kernel(int in_fd, int out_fd, std::uint64_t len) {
  loff_t in_off = 0;
  while (static_cast<std::uint64_t>(in_off) < len) {
    // Chunks of at most 1 GiB: the call's count is a size_t but some kernels cap it lower.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(len - static_cast<std::uint64_t>(in_off), 1ull << 30));
    ssize_t n = ::copy_file_range(in_fd, &in_off, out_fd, nullptr, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (kernel_copy_unsupported(errno)) {
        // copy_file_range advanced in_off and the output position together, so both agree here.
        return copy_range_buffered(in_fd, out_fd, len, static_cast<std::uint64_t>(in_off));
      }
      return std::unexpected(IoError::from_errno(errno, "range_copy: copy_file_range"));
    }
    if (n == 0) return std::unexpected(source_shrank());
  }
  return {};
}

}  // namespace dravik_qes_core::app_dirs
