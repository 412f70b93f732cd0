// posix_spawn with argv, a fresh session and a background reaper.
#include "platform/spawn_detached.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace dravik_platform {

namespace {

std::string error_text(const std::string& program, int err) {
  return program + ": " + std::strerror(err);
}

// What the reaper learns about the child, for a caller that waits a little for it.
struct Outcome {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;  // the wait status, once reaped
};

std::expected<void, std::string> spawn_reaped(const std::vector<std::string>& argv, std::shared_ptr<Outcome> outcome);

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  return spawn_reaped(argv, nullptr);
}

std::expected<void, std::string> spawn_detached_settled(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds settle) {
  auto outcome = std::make_shared<Outcome>();
  if (auto started = spawn_reaped(argv, outcome); !started) return started;
  std::unique_lock lock(outcome->mutex);
  outcome->ended.wait_for(lock, settle, [&] { return outcome->status.has_value(); });
  if (!outcome->status) return {};
  const int st = *outcome->status;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  if (WIFEXITED(st)) return std::unexpected(argv[0] + ": exited with status " + std::to_string(WEXITSTATUS(st)));
  return std::unexpected(argv[0] + ": ended by signal " + std::to_string(WIFSIGNALED(st) ? WTERMSIG(st) : 0));
}

namespace {

std::expected<void, std::string> spawn_reaped(const std::vector<std::string>& argv, std::shared_ptr<Outcome> outcome) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("spawn: empty command"));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(error_text(argv[0], rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(error_text(argv[0], rc));
  }

  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // Ignored signals (SIGPIPE in this program) would stay ignored across exec.
  sigset_t defaults;
  sigset_t empty;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  pid_t pid = -1;
  if (rc == 0) {
    // posix_spawnp reports a failed exec (missing program, no permission) as its result.
    rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(error_text(argv[0], rc));

  // The opener usually hands over and exits at once; reap it so no zombie stays.
  try {
    std::thread([pid, outcome] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!outcome) return;
      std::lock_guard lock(outcome->mutex);
      outcome->status = status;
      outcome->ended.notify_all();
    }).detach();
  } catch (...) {
    // Without a thread the child stays a zombie until the program ends; the
    // opening itself has worked.
  }
  return {};
}

}  // namespace

}  // namespace dravik_platform
