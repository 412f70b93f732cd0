/*
 * Forks a child that runs the body with standard error sent into a pipe, while the parent collects
 * the text until the pipe closes or the deadline passes. The parent then reaps the child, killing
 * it if it is still running, and turns a bad ending into a failure of the calling test. The text
 * gathered so far is returned even then.
 */
#include "kit/log_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kit/wait_until.h"
#include "logging/log.h"

namespace dravik_test {

std::string capture_log(const std::string& filter, const std::function<void()>& body, ChildHome child_home,
                        std::chrono::seconds limit) {
  // A fresh home for the child, removed once the capture is over.
  std::string home;
  if (child_home == ChildHome::Fresh) {
    home = (std::filesystem::temp_directory_path() / "dravik-log-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so home holds the real folder name afterwards.
    if (::mkdtemp(home.data()) == nullptr) throw std::runtime_error("log_capture: mkdtemp failed");
  }
  // This guard covers each return and exception from here on. The child leaves through _exit,
  // which runs no destructors, so only the parent removes the folder.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> remove_home(&home, [](const std::string* p) {
    std::error_code ec;
    if (!p->empty()) std::filesystem::remove_all(*p, ec);
  });
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  const pid_t pid = dravik_test::fork_when_settled();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return {};
  }
  if (pid == 0) {
    ::dup2(pipefd[1], STDERR_FILENO);
    if (!home.empty()) {
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_DATA_HOME");
    }
    ::setenv("NO_COLOR", "1", 1);
    ::setenv(dravik_qes_core::logging::kFilterEnv, filter.c_str(), 1);
    dravik_qes_core::logging::init_logging();
    // An exception must not unwind into the test runner: the child would go on running the suite.
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "capture_log: the body threw: %s\n", e.what());
      ::_exit(1);
    } catch (...) {
      std::fprintf(stderr, "capture_log: the body threw\n");
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // The pipe is drained before the child is reaped, because a child that logs more than the pipe
  // can hold blocks in its write until someone reads.
  for (;;) {
    // The time left is worked out afresh on each pass, so a child that keeps logging cannot extend
    // the limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{pipefd[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // Zero means that the time ran out with nothing to read.
    if (r <= 0) break;
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  // WNOHANG answers 0 while the child still runs, its pid once it is reaped, and -1 on an error.
  pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == 0) {
    // Output closed: the child is ending, which a loaded machine may take its time over; past the deadline
    // it is stopped at once.
    if (std::chrono::steady_clock::now() < deadline) {
      // The condition stores its result in reaped, so an error ends the wait too and is reported
      // below.
      dravik_test::wait_until([&] { return (reaped = ::waitpid(pid, &status, WNOHANG)) != 0; });
    }
    if (reaped == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "capture_log: the child overran " << limit.count() << " s and was killed; it logged:\n" << out;
      return out;
    }
  }
  if (reaped != pid) {
    ADD_FAILURE() << "capture_log: the child could not be waited for; it logged:\n" << out;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A body that calls _exit(3) is reported as "status 3", a crash by its signal number.
    ADD_FAILURE() << "capture_log: the child ended with "
                  << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)))
                  << "; it logged:\n" << out;
  }
  return out;
}

}  // namespace dravik_test
