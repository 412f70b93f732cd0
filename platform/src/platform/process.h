// Starting and reaping child processes: argv only, chosen standard handles, nothing else inherited, own process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace dravik_platform {

// What a child's standard handle is connected to.
enum class Stdio : std::uint8_t {
  Null,     // the null device
  Pipe,     // a pipe whose other end the parent holds (close-on-exec on our side)
  Inherit,  // the parent's own descriptor
};

// Limits put on a child between its creation and the start of its program, so that none of its own code
// runs without them.
struct ChildLimits {
  std::optional<std::uint64_t> address_space;  // RLIMIT_AS in bytes; none keeps the inherited limit
  bool no_core_dump = false;                   // RLIMIT_CORE 0
  // SIGKILL when the spawning thread ends; a child whose parent is already gone ends before its program runs.
  bool die_with_parent = false;

  bool any() const { return address_space || no_core_dump || die_with_parent; }
};

// A program to start: the program path, its arguments and the changes to the
// environment it inherits. Never run through a shell.
class ChildCommand {
 public:
  // A program name without "/" is looked up in PATH; any other is used as given.
  explicit ChildCommand(std::string program);

  ChildCommand& arg(std::string value);
  ChildCommand& args(const std::vector<std::string>& values);

  // Sets a variable for the child. A later env or env_remove of the same name wins.
  ChildCommand& env(std::string name, std::string value);
  // Withholds a variable from the child. A later env of the same name wins.
  ChildCommand& env_remove(std::string name);

  ChildCommand& stdin_mode(Stdio mode);
  ChildCommand& stdout_mode(Stdio mode);
  ChildCommand& stderr_mode(Stdio mode);

  const std::string& program() const { return argv_.front(); }
  // argv[0] is the program.
  const std::vector<std::string>& argv() const { return argv_; }
  // The change recorded for a name: none when untouched, a value when set,
  // an empty optional inside when removed.
  std::optional<std::optional<std::string>> env_change(const std::string& name) const;
  // "NAME=value" entries: this process's environment now, with the changes applied.
  std::vector<std::string> environment() const;

  Stdio stdin_mode() const { return stdin_; }
  Stdio stdout_mode() const { return stdout_; }
  Stdio stderr_mode() const { return stderr_; }

  ChildCommand& limits(ChildLimits value);
  const ChildLimits& limits() const { return limits_; }

 private:
  std::vector<std::string> argv_;
  std::map<std::string, std::optional<std::string>> env_;
  Stdio stdin_ = Stdio::Pipe;
  Stdio stdout_ = Stdio::Pipe;
  Stdio stderr_ = Stdio::Pipe;
  ChildLimits limits_;
};

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code && *code == 0; }
  // The exit code, or minus the signal number for a child killed by a signal.
  int code_or_negative_signal() const;
  bool operator==(const ExitStatus&) const = default;
};

// "code=Some(3) signal=None", "code=None signal=Some(9)".
std::string exit_status_fields(const ExitStatus& status);

struct SpawnError {
  int os_error = 0;
  std::string message;  // the system's text, such as "No such file or directory"
};

// A started child. It is the leader of its own process group. Until it is
// reaped it stays a process of ours (a zombie at worst), so its group id can
// never be handed to another group and kill_group is always safe.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was not reaped is killed with its group and reaped; if it
  // does not end within 2 seconds a background thread reaps it later.
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes (-1 when not piped or already taken).
  int stdin_fd() const { return stdin_.get(); }
  int stdout_fd() const { return stdout_.get(); }
  int stderr_fd() const { return stderr_.get(); }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Whether the child has ended, without blocking and without reaping it.
  // The error is the system's error number.
  std::expected<std::optional<ExitStatus>, int> try_wait();

  // SIGKILL to the child's whole process group. Does nothing once reaped.
  void kill_group();

  // Waits until the child has ended, at most `limit`, polling every 20 ms,
  // and reaps it. None when it did not end in time or the wait failed.
  std::optional<ExitStatus> reap_within(std::chrono::milliseconds limit);

  bool reaped() const { return reaped_; }
  // The status seen by the last successful try_wait or reap.
  const std::optional<ExitStatus>& status() const { return status_; }

 private:
  friend std::expected<Child, SpawnError> spawn(const ChildCommand& command);
  Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err);
  void abandon();

  pid_t pid_ = -1;
  bool reaped_ = true;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts the command in a new process group, with the standard handles it
// asks for, every other descriptor closed, signal dispositions and the signal
// mask reset to the defaults. A command with limits is started by a clone that
// shares this process's memory and holds the calling thread until the exec (no
// copy of the address space, whatever its size), the limits set in between
// (RLIMIT_AS, RLIMIT_CORE, PR_SET_PDEATHSIG with a check that the parent still
// lives). A failed exec (missing program, no permission,
// wrong format) is reported here, not as an exit code.
std::expected<Child, SpawnError> spawn(const ChildCommand& command);

}  // namespace dravik_platform
