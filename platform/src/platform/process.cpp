// posix_spawn with argv (or, for a child with limits, a clone that shares memory until its exec), pipes held
// close-on-exec, a fresh process group, and non-reaping waits.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace dravik_platform {

namespace {

SpawnError spawn_error(int err) { return SpawnError{err, std::strerror(err)}; }

// Moves a descriptor to 3 or above so that installing the child's standard
// handles can never overwrite another pipe end that still has to be installed.
std::expected<UniqueFd, int> above_stdio(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  return UniqueFd(moved);
}

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

std::expected<PipePair, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd r(fds[0]), w(fds[1]);
  auto r2 = above_stdio(std::move(r));
  if (!r2) return std::unexpected(r2.error());
  auto w2 = above_stdio(std::move(w));
  if (!w2) return std::unexpected(w2.error());
  return PipePair{std::move(*r2), std::move(*w2)};
}

ExitStatus decode_status(int code, int status) {
  ExitStatus out;
  if (code == CLD_EXITED) {
    out.code = status;
  } else {
    out.signal = status;
  }
  return out;
}

ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

std::string option_text(const std::optional<int>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

// The program of a name without "/" looked up in PATH, as posix_spawnp would; any other as given.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return program;
}

// What the new process needs before it runs its program. It lives on the spawning thread's stack, which
// the new process shares until its exec.
struct LimitedStart {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int ends[3] = {-1, -1, -1};
  Stdio modes[3] = {Stdio::Null, Stdio::Null, Stdio::Null};
  // The limits as plain values: the new process calls no library code, not even an inline accessor.
  bool die_with_parent = false;
  bool no_core_dump = false;
  bool limit_address_space = false;
  std::uint64_t address_space = 0;
  pid_t parent = -1;
  int error = 0;  // written by the new process when it cannot start its program
};

// The new process shares the spawning thread's memory until exec, so between the clone and the exec it makes
// raw system calls only: no library state (errno aside), no allocation, no instrumented code, no handler of
// the parent's that could run on the shared memory (every signal stays blocked until the handlers are reset).
#define DRAVIK_RAW_CHILD __attribute__((no_sanitize("address", "undefined"), noinline))

DRAVIK_RAW_CHILD long raw(long nr, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(nr, a, b, c, d);
}

[[noreturn]] DRAVIK_RAW_CHILD void fail_start(LimitedStart* start, long result) {
  // syscall() gives -1 and the number in errno; keep the number before anything else can change it.
  start->error = result < 0 ? errno : EINVAL;
  if (start->error == 0) start->error = EINVAL;
  for (;;) raw(SYS_exit_group, 127);
}

// The kernel's form of a signal action; only the default action is ever installed with it.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

DRAVIK_RAW_CHILD int limited_child_main(void* arg) {
  auto* start = static_cast<LimitedStart*>(arg);
  long r = 0;
  if (start->die_with_parent) {
    if ((r = raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL)) != 0) fail_start(start, r);
    // The parent may have ended before the request took effect; then nobody would ever end this child.
    if (raw(SYS_getppid) != start->parent) {
      for (;;) raw(SYS_exit_group, 127);
    }
  }
  if ((r = raw(SYS_setpgid, 0, 0)) != 0) fail_start(start, r);
  // Every handler back to the default (an ignored SIGPIPE included), then the signal mask emptied.
  const KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    (void)raw(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof(std::uint64_t));
  }
  for (int i = 0; i < 3; ++i) {
    if (start->modes[i] == Stdio::Pipe) {
      if ((r = raw(SYS_dup3, start->ends[i], i, 0)) < 0) fail_start(start, r);
    } else if (start->modes[i] == Stdio::Null) {
      static const char kNull[] = "/dev/null";
      const long fd = raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>(kNull), i == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail_start(start, fd);
      if (fd != i) {
        if ((r = raw(SYS_dup3, fd, i, 0)) < 0) fail_start(start, r);
        (void)raw(SYS_close, fd);
      }
    }
  }
  if (start->no_core_dump) {
    const struct rlimit none {0, 0};
    if ((r = raw(SYS_prlimit64, 0, RLIMIT_CORE, reinterpret_cast<long>(&none), 0)) != 0) fail_start(start, r);
  }
  if (start->limit_address_space) {
    const struct rlimit as {start->address_space, start->address_space};
    if ((r = raw(SYS_prlimit64, 0, RLIMIT_AS, reinterpret_cast<long>(&as), 0)) != 0) fail_start(start, r);
  }
  // Everything above the standard handles closes on exec.
  if ((r = raw(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC)) != 0) fail_start(start, r);
  const std::uint64_t none = 0;
  (void)raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
  r = raw(SYS_execve, reinterpret_cast<long>(start->program), reinterpret_cast<long>(start->argv),
          reinterpret_cast<long>(start->envp));
  fail_start(start, r);
}

// The stack the new process runs on until its exec; the spawning thread waits meanwhile.
constexpr std::size_t kStartStack = 64 * 1024;

}  // namespace

ChildCommand::ChildCommand(std::string program) { argv_.push_back(std::move(program)); }

ChildCommand& ChildCommand::arg(std::string value) {
  argv_.push_back(std::move(value));
  return *this;
}

ChildCommand& ChildCommand::args(const std::vector<std::string>& values) {
  argv_.insert(argv_.end(), values.begin(), values.end());
  return *this;
}

ChildCommand& ChildCommand::env(std::string name, std::string value) {
  env_[std::move(name)] = std::move(value);
  return *this;
}

ChildCommand& ChildCommand::env_remove(std::string name) {
  env_[std::move(name)] = std::nullopt;
  return *this;
}

ChildCommand& ChildCommand::limits(ChildLimits value) {
  limits_ = value;
  return *this;
}

ChildCommand& ChildCommand::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}
ChildCommand& ChildCommand::stdout_mode(Stdio mode) {
  stdout_ = mode;
  return *this;
}
ChildCommand& ChildCommand::stderr_mode(Stdio mode) {
  stderr_ = mode;
  return *this;
}

std::optional<std::optional<std::string>> ChildCommand::env_change(const std::string& name) const {
  const auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ChildCommand::environment() const {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (env_.contains(name)) continue;
    out.push_back(entry);
  }
  for (const auto& [name, value] : env_) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

int ExitStatus::code_or_negative_signal() const {
  if (code) return *code;
  if (signal) return -*signal;
  return -1;
}

std::string exit_status_fields(const ExitStatus& status) {
  return "code=" + option_text(status.code) + " signal=" + option_text(status.signal);
}

Child::Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), reaped_(false), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (reaped_ || pid_ <= 0) return;
  kill_group();
  if (reap_within(std::chrono::seconds(2))) return;
  // A process stuck in the kernel dies when the kernel lets it; do not block on it here.
  const pid_t pid = pid_;
  reaped_ = true;
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the zombie stays until the program ends.
  }
}

std::expected<std::optional<ExitStatus>, int> Child::try_wait() {
  if (reaped_) return status_;
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(info.si_code, info.si_status);
  return status_;
}

void Child::kill_group() {
  if (reaped_ || pid_ <= 0) return;
  // The child leads its group; the group id is its pid and stays reserved
  // until it is reaped. The second call covers a child that left the group.
  (void)::kill(-pid_, SIGKILL);
  (void)::kill(pid_, SIGKILL);
}

std::optional<ExitStatus> Child::reap_within(std::chrono::milliseconds limit) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A descriptor for the process wakes the wait the moment it exits; the unreaped child keeps its pid ours.
  // Without one (an older kernel) the wait looks again every 20 ms.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = decode_wait_status(status);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      // Someone else reaped it (or it never was ours): nothing left to wait for.
      reaped_ = true;
      return std::nullopt;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    if (exited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd p{exited.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (r < 0 && errno != EINTR) exited.reset();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<Child, SpawnError> spawn(const ChildCommand& command) {
  if (command.program().empty()) return std::unexpected(spawn_error(ENOENT));

  UniqueFd child_ends[3];
  UniqueFd parent_ends[3];
  const Stdio modes[3] = {command.stdin_mode(), command.stdout_mode(), command.stderr_mode()};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::Pipe) continue;
    auto p = make_pipe();
    if (!p) return std::unexpected(spawn_error(p.error()));
    if (i == 0) {
      child_ends[i] = std::move(p->read);
      parent_ends[i] = std::move(p->write);
    } else {
      child_ends[i] = std::move(p->write);
      parent_ends[i] = std::move(p->read);
    }
  }

  std::vector<char*> argv;
  argv.reserve(command.argv().size() + 1);
  for (const auto& a : command.argv()) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env_entries = command.environment();
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (const auto& e : env_entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  if (command.limits().any()) {
    // A clone that shares this process's memory and holds the calling thread until the exec, as
    // posix_spawn does: nothing of the parent's address space is copied, however large it is, and none of
    // its pages turns copy-on-write. The limits are set in between, so the program never runs without them.
    const std::string program = resolve_program(command.program());
    LimitedStart start;
    start.program = program.c_str();
    start.argv = argv.data();
    start.envp = envp.data();
    for (int i = 0; i < 3; ++i) {
      start.ends[i] = child_ends[i].get();
      start.modes[i] = modes[i];
    }
    start.die_with_parent = command.limits().die_with_parent;
    start.no_core_dump = command.limits().no_core_dump;
    start.limit_address_space = command.limits().address_space.has_value();
    start.address_space = command.limits().address_space.value_or(0);
    start.parent = ::getpid();
    void* stack = ::mmap(nullptr, kStartStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(spawn_error(errno));
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    (void)::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::clone(limited_child_main, static_cast<char*>(stack) + kStartStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_error = errno;
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kStartStack);
    if (pid < 0) return std::unexpected(spawn_error(clone_error));
    for (auto& fd : child_ends) fd.reset();
    if (start.error != 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(spawn_error(start.error));
    }
    return Child(pid, std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2]));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(spawn_error(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(spawn_error(rc));
  }

  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) {
    switch (modes[i]) {
      case Stdio::Pipe: rc = posix_spawn_file_actions_adddup2(&actions, child_ends[i].get(), i); break;
      case Stdio::Null:
        rc = posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Inherit: break;
    }
  }
  // Nothing but the three standard handles crosses into the child, whatever
  // other code of this process left open without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // This program ignores SIGPIPE; an ignored signal would stay ignored across exec.
  sigset_t defaults;
  sigset_t empty;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  pid_t pid = -1;
  if (rc == 0) {
    const bool search = command.program().find('/') == std::string::npos;
    rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(spawn_error(rc));

  // The child's ends close here; only the child holds them now.
  for (auto& fd : child_ends) fd.reset();
  return Child(pid, std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2]));
}

}  // namespace dravik_platform
