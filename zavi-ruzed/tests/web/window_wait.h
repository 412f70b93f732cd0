// For test tools that drive the GTK shell from a thread of their own: run a step on the event loop and wait
// for it, and poll a condition within a bound wide enough for a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "kit/wait_until.h"
#include "platform/shell/web_shell.h"

namespace dravik_test_window {

// Runs `fn` on the shell's event loop and returns once it has run.
inline void on_loop(dravik_platform::WebShell& shell, const std::function<void()>& fn) {
  std::promise<void> done;
  auto f = done.get_future();
  shell.post([&] {
    fn();
    done.set_value();
  });
  f.wait();
}

// Asks `ok` until it holds (each question may run a window lister, so not too often).
inline bool eventually(const std::function<bool()>& ok) {
  return dravik_test::wait_until(ok, dravik_test::kLongWait, std::chrono::milliseconds(100));
}

}  // namespace dravik_test_window
