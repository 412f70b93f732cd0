// The guard of a long-lived signing child: wait for its end until a deadline, or kill and reap it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/process.h"

namespace dravik_qes_core::child {

class ChildGuard {
 public:
  // `stderr_bytes` is the running count of bytes that the child's stderr drain
  // has read; the guard only reads it for its log lines.
  ChildGuard(dravik_platform::Child child, std::shared_ptr<std::atomic<std::uint64_t>> stderr_bytes);

  // True when the child has ended within `d` (asked at once, then every 20
  // ms); false on time-out or when the question fails. Never blocks longer.
  bool wait_until(std::chrono::milliseconds d);

  // Kills the child (with its process group) and reaps it within 2 seconds;
  // a child still alive after that is left to the system.
  void terminate_and_reap();

  dravik_platform::Child& child() { return child_; }

 private:
  dravik_platform::Child child_;
  std::shared_ptr<std::atomic<std::uint64_t>> stderr_bytes_;
};

}  // namespace dravik_qes_core::child
