// Writing a child mode's markers and result lines to a descriptor, ignoring write failures.
#pragma once

#include <string_view>

namespace dravik_qes_core::child {

// Writes all of `text` to `fd` (retrying short and interrupted writes);
// false when a write failed. Nothing is buffered, so nothing is left to flush.
bool write_fd_all(int fd, std::string_view text);

}  // namespace dravik_qes_core::child
