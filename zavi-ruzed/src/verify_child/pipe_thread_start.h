// Starting the two pipe threads of a verification child run, with a gate that tests use to make a start
// fail the way the system does when it has no thread left to give.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace dravik_zozo_derez::verify_child {

enum class PipeThread { Reader, Writer };

// Runs the gate (if one is set), then starts the thread. Throws std::system_error when the thread cannot be
// started, as std::thread does.
void pass_pipe_thread_gate(PipeThread which);

template <typename Body>
std::thread start_pipe_thread(PipeThread which, Body&& body) {
  pass_pipe_thread_gate(which);
  return std::thread(std::forward<Body>(body));
}

// Test seam: called before every pipe thread is started and may throw; an empty function removes it.
void set_pipe_thread_gate(std::function<void(PipeThread)> gate);

}  // namespace dravik_zozo_derez::verify_child
