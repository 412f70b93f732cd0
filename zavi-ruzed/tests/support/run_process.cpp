/*
 * Starts a child process with its output on two pipes, drains both until they close or the
 * deadline passes, then reaps the child and reports how it ended. Failure to start is told in the
 * result rather than thrown; run_checked turns any unsuccessful end into an exception.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace dravik_zozo_derez::testsupport {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& unset) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removal comes first, so a name in both lists ends up set.
  for (const auto& name : unset) env.erase(name);
  for (const auto& [k, v] : set) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds deadline) {
  ProcessResult result;
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies on 1 and 2
  // lack the flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group with its own pid as the id, which the kill
  // on timeout relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // There is no PATH search: argv must not be empty and its first entry must be a path.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }
  auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  // End of file comes only when every write end is closed, hence the parent closed its own copies
  // above. A grandchild that inherited one keeps this loop going until the deadline.
  while (open_fds > 0) {
    // Recomputed each round, so the deadline covers the whole run: output after 10 of 30 seconds
    // leaves 20.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read too, since data may still be buffered; the read returning 0 closes that
      // side. Poll skips entries whose descriptor is negative.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Descriptors are still open here only after a timeout.
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string desktop_binary() { return std::string(DRAVIK_BINARY_DIR) + "/zavi-ruzed/dravik-zavi-ruzed"; }
std::string fatal_probe_binary() { return std::string(DRAVIK_BINARY_DIR) + "/zavi-ruzed/zavi-ruzed-fatal-probe"; }

std::string run_checked(const std::vector<std::string>& argv, const std::string& who) {
  auto r = run_process(argv, environment_with({}), std::chrono::seconds(60));
  // No exit code means a signal, a timeout kill or a failed start, and counts as failure.
  if (!r.exit_code || *r.exit_code != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error(who + ": " + line + "failed: " + r.err);
  }
  return r.out;
}

}  // namespace dravik_zozo_derez::testsupport
