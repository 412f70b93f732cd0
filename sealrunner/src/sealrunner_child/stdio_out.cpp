// Whole writes to descriptors 1 and 2.
#include "sealrunner_child/stdio_out.h"

#include <unistd.h>

#include <cerrno>

namespace dravik_qes_core::sealrunner_child {

namespace {

void write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent went away: the exit code still tells the outcome
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace dravik_qes_core::sealrunner_child
