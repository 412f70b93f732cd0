// run_child_bounded: the one way a PKCS#11 child is waited for (time limit, output cap, kill on time-out).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/process.h"

namespace dravik_qes_core::child {

// Bytes kept per output stream.
inline constexpr std::size_t kChildOutputCap = 1048576;

// How a bounded child run ended.
struct ChildRun {
  // The child ended by itself within the limit; stdout stayed within the cap.
  struct Exited {
    std::string stdout_bytes;
    std::string stderr_bytes;
    dravik_platform::ExitStatus status;
  };
  // The limit passed and the child's process group was killed; what it wrote until then.
  struct TimedOut {
    std::string stdout_bytes;
    std::string stderr_bytes;
  };
  // Asking the system for the child's state failed; the child was killed.
  struct WaitFailed {};
  // The child ended but wrote more than the cap to stdout; both outputs are dropped.
  struct OutputTooLarge {};

  std::variant<Exited, TimedOut, WaitFailed, OutputTooLarge> outcome;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&outcome);
  }
};

// Closes the child's stdin, collects whichever of its stdout and stderr pipes
// the child still holds (a pipe taken by the caller counts as empty), polls
// every 50 ms, kills the child's process group at the limit and always reaps
// the child. Warnings go to the target dravik_qes_core::worker under `label`.
ChildRun run_child_bounded(dravik_platform::Child& child, std::chrono::milliseconds limit, std::string_view label);

// A duration as the log lines and failure texts write it: "12s", "500ms", "1.5s".
std::string duration_text(std::chrono::milliseconds d);

}  // namespace dravik_qes_core::child
