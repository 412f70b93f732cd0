/*
 * Repeats write(2) from the first unsent byte until the buffer is out or a call fails.
 */
#include "logging/fd_write.h"

#include <cerrno>

#include <unistd.h>

namespace dravik_qes_core::logging {

WriteOutcome write_all(int fd, std::string_view bytes) noexcept {
  WriteOutcome out;
  while (out.written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + out.written, bytes.size() - out.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      return out;
    }
    // Zero from write sets no errno, so EIO is given.
    if (n == 0) {
      out.error = EIO;
      return out;
    }
    out.written += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace dravik_qes_core::logging
