// Test helper for upper bounds on a duration: how late this machine wakes a sleeping thread while the measured
// work runs. A bound such as "killed within 4 s of its 10 s limit" holds on a quiet machine; on a small or
// busy one the program's own timer wakes late by about as much as any other thread's, so the bound grows
// with the lateness seen over the same interval instead of failing.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace dravik_test {

class Lateness {
 public:
  // Starts measuring at once; stops at stop() or when it goes.
  Lateness();
  ~Lateness();
  Lateness(const Lateness&) = delete;
  Lateness& operator=(const Lateness&) = delete;

  // Stops measuring (further calls change nothing) and answers `margin` plus ten times the worst lateness
  // seen: a time limit's firing takes a timer wake-up, a kill, a reap and a few reads, each of which a busy
  // machine delays.
  std::chrono::milliseconds allowance(std::chrono::milliseconds margin);

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long long> worst_us_{0};
  std::thread thread_;
};

}  // namespace dravik_test
