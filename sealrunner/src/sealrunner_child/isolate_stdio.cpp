// isolate_stdio: the protocol's private copies of standard input and output, with fd 0 on the null device and fd 1 on standard error.
#include "sealrunner_child/isolate_stdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace dravik_qes_core::sealrunner_child {

namespace {

using dravik_platform::UniqueFd;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

IsolationFailure failure(std::string step, const UniqueFd* out) {
  IsolationFailure f{std::move(step), std::nullopt};
  if (out != nullptr && out->valid()) {
    const int copy = ::fcntl(out->get(), F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) f.out = UniqueFd(copy);
  }
  return f;
}

}  // namespace

std::expected<ProtocolStdio, IsolationFailure> isolate_stdio() {
  struct stat in_st {}, out_st {}, err_st {};
  if (::fstat(STDIN_FILENO, &in_st) != 0 || ::fstat(STDOUT_FILENO, &out_st) != 0 ||
      ::fstat(STDERR_FILENO, &err_st) != 0 || same_file(in_st, out_st) || same_file(out_st, err_st)) {
    return std::unexpected(failure("standard handles", nullptr));
  }
  UniqueFd in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!in) return std::unexpected(failure("dup stdin", nullptr));
  UniqueFd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!out) return std::unexpected(failure("dup stdout", nullptr));

  // Whatever the C library still buffers for the old standard output goes out first.
  std::fflush(stdout);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return std::unexpected(failure("open NUL", &out));
  if (::dup2(null.get(), STDIN_FILENO) < 0) return std::unexpected(failure("stdin to NUL", &out));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return std::unexpected(failure("stdout to stderr", &out));
  return ProtocolStdio{std::move(in), std::move(out)};
}

}  // namespace dravik_qes_core::sealrunner_child
