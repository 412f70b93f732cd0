/*
 * Keeps one process-wide gate function behind a mutex, which one function replaces and the other
 * runs.
 */
#include "verify_child/pipe_thread_start.h"

#include <mutex>

namespace dravik_zozo_derez::verify_child {

namespace {

std::mutex& gate_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(PipeThread)>& gate_fn() {
  static std::function<void(PipeThread)> gate;
  return gate;
}

}  // namespace

void pass_pipe_thread_gate(PipeThread which) {
  // The gate is copied under the lock and called after its release, so a gate may itself set or
  // remove the gate without deadlock.
  std::function<void(PipeThread)> gate;
  {
    std::lock_guard lock(gate_mutex());
    gate = gate_fn();
  }
  if (gate) gate(which);
}

void set_pipe_thread_gate(std::function<void(PipeThread)> gate) {
  std::lock_guard lock(gate_mutex());
  gate_fn() = std::move(gate);
}

}  // namespace dravik_zozo_derez::verify_child
