// Writing a child mode's markers and result lines to a descriptor, ignoring write failures.
#include "child/child_write.h"

#include <cerrno>

#include <unistd.h>

namespace dravik_qes_core::child {

bool write_fd_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace dravik_qes_core::child
