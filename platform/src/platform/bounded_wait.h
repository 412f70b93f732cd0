// Waiting for a child with a time limit while collecting its output pipes with a size cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace dravik_platform {

// What was read from one pipe: at most the cap; `overflowed` when more came
// (the rest was read and thrown away so that the writer never blocks).
struct StreamCapture {
  std::string bytes;
  bool overflowed = false;
  bool failed = false;  // a read error ended the stream; `bytes` is then empty
};

struct BoundedWaitOptions {
  std::chrono::milliseconds limit{0};
  std::size_t keep_bytes = 1u << 20;
  std::chrono::milliseconds poll_interval{50};
  // How long the pipes are still read once the child has ended or was killed.
  // A process outside the child's group (one that started a session of its
  // own) may hold a pipe open for ever; nothing waits on it beyond this.
  std::chrono::milliseconds drain_grace{500};
};

struct BoundedWait {
  enum class End : std::uint8_t {
    Exited,      // the child ended within the limit; `status` holds how
    TimedOut,    // the limit passed; the child's group was killed
    WaitFailed,  // asking for the child's state failed (`wait_error`); the group was killed
  };
  End end = End::Exited;
  ExitStatus status;
  int wait_error = 0;
  StreamCapture out;
  StreamCapture err;
};

// Closes the child's standard input if the Child still holds it, then reads
// whichever of its stdout and stderr pipes the Child still holds while polling
// for its end every poll_interval. At the limit the whole process group is
// killed. The child is always reaped before this returns (within 2 seconds of
// the kill; a child the kernel keeps alive longer is left to a background reaper).
BoundedWait wait_bounded(Child& child, const BoundedWaitOptions& options);

}  // namespace dravik_platform
