// The clock and sleep of the approval wait and the certificate gate retry: the steady clock and timer of the
// runtime in the program, a virtual clock in tests.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace dravik_zozo_derez::mobil {

class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~WaitClock() = default;
  virtual time_point now() = 0;
  virtual asio::awaitable<void> sleep(duration d) = 0;
};

std::shared_ptr<WaitClock> steady_wait_clock();

}  // namespace dravik_zozo_derez::mobil
