/*
 * Forks a child that gives up root, runs the body and sends its text back through a pipe.
 */
#include "kit/unprivileged.h"
#include "kit/wait_until.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravik_test {

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = dravik_test::fork_when_settled();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // The groups go first and the user last, since after setuid the process may no longer change
    // the others.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Read to the end before waitpid: a child with more text than the pipe holds would otherwise
  // block for ever.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace dravik_test
