// The pacing gate of a bulk run: callers are let through one by one, in arrival order, at least `interval` apart.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace dravik_zozo_derez::bulk {

// An asynchronous mutex that hands the lock to waiters first come, first served.
// A waiter abandoned (cancelled) while queued leaves the queue; one that is
// handed the lock as it is cancelled passes it straight on.
class FifoAsyncMutex {
 public:
  // Completes once the caller holds the mutex; throws asio::system_error
  // (operation_aborted) when cancelled while queued.
  asio::awaitable<void> lock();
  void unlock();
  std::size_t queued() const;
  bool locked() const;

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : wake(ex, 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, int)> wake;  // the int keeps the traits unambiguous
    bool granted = false;
  };
  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// `last_call` behind the FIFO mutex, with the fixed interval.
class PacingGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PacingGate(Clock::duration interval) : interval_(interval) {}

  // Completes when the caller may start its paced operation, with the moment it
  // was let through (the new `last_call`). Abandoned while queued: nothing
  // changes. Abandoned during the deadline wait: `last_call` keeps its value and
  // the gate is unlocked for the next caller.
  asio::awaitable<Clock::time_point> pacing_permit();

  Clock::duration interval() const { return interval_; }
  // Whether a caller is inside the gate, and how many wait behind it.
  bool held() const { return mutex_.locked(); }
  std::size_t queued() const { return mutex_.queued(); }
  // The moment the gate last let a caller through (tests and logs).
  std::optional<Clock::time_point> last_call() const;

 private:
  const Clock::duration interval_;
  FifoAsyncMutex mutex_;
  mutable std::mutex read_mutex_;  // guards `last_call_` for last_call() readers
  std::optional<Clock::time_point> last_call_;
};

}  // namespace dravik_zozo_derez::bulk
