// Writing a whole buffer to a file descriptor, retrying interrupted and partial writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace dravik_qes_core::logging {

struct WriteOutcome {
  std::size_t written = 0;  // bytes that reached the descriptor
  int error = 0;            // 0 when every byte was written, else errno (EIO for a write that made no progress)
};

// One write(2) for the buffer, more only after a partial write; EINTR is retried.
WriteOutcome write_all(int fd, std::string_view bytes) noexcept;

}  // namespace dravik_qes_core::logging
