/*
 * Spaces callers by having each hold an asynchronous FIFO mutex while it waits out the interval.
 * The pass time is recorded before that mutex is released, so the next holder measures from it. No
 * std::mutex section spans a co_await, so queued callers suspend without blocking a thread.
 */
#include "bulk/pacing_gate.h"

#include <algorithm>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace dravik_zozo_derez::bulk {

asio::awaitable<void> FifoAsyncMutex::lock() {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> me;
  {
    std::lock_guard guard(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return;
    }
    me = std::make_shared<Waiter>(ex);
    queue_.push_back(me);
  }
  asio::error_code ec;
  co_await me->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  bool granted = false;
  {
    std::lock_guard guard(mutex_);
    // A grant can race with cancellation; `granted`, read under the mutex, decides whether to
    // leave the queue or own the lock.
    granted = me->granted;
    if (!granted) queue_.erase(std::remove(queue_.begin(), queue_.end(), me), queue_.end());
  }
  if (granted && !ec) co_return;
  if (granted) unlock();  // handed the lock while leaving: pass it on
  throw asio::system_error(asio::error::operation_aborted);
}

void FifoAsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard guard(mutex_);
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    next = queue_.front();
    queue_.pop_front();
    // `locked_` stays true across the handover, so a newcomer queues instead of overtaking `next`.
    next->granted = true;
  }
  // The channel buffers one message, so a wake sent before the waiter receives is kept.
  next->wake.try_send(asio::error_code{}, 0);
}

std::size_t FifoAsyncMutex::queued() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

bool FifoAsyncMutex::locked() const {
  std::lock_guard guard(mutex_);
  return locked_;
}

namespace {

struct Unlock {
  FifoAsyncMutex* m;
  ~Unlock() { m->unlock(); }
};

}  // namespace

asio::awaitable<PacingGate::Clock::time_point> PacingGate::pacing_permit() {
  co_await mutex_.lock();
  Unlock unlock{&mutex_};
  std::optional<Clock::time_point> last;
  {
    std::lock_guard guard(read_mutex_);
    last = last_call_;
  }
  if (last) {
    // With a 500 ms interval and a last pass at 1000, a caller at 1200 waits until 1500; one at
    // 1700 has no delay left.
    asio::steady_timer timer(co_await asio::this_coro::executor, *last + interval_);
    // A cancelled wait throws here: `last_call` stays, the guard unlocks.
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Read after the wait, so a late wake also moves the next deadline.
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard guard(read_mutex_);
    last_call_ = now;
  }
  co_return now;
}

std::optional<PacingGate::Clock::time_point> PacingGate::last_call() const {
  std::lock_guard guard(read_mutex_);
  return last_call_;
}

}  // namespace dravik_zozo_derez::bulk
