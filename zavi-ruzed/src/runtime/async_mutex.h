// A mutex for coroutine tasks: a task that waits for it suspends instead of
// blocking its worker thread. Safe to use from every worker thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace dravik_zozo_derez::runtime {

class AsyncMutex {
 public:
  // Releases the mutex when it goes out of scope.
  class Guard {
   public:
    explicit Guard(AsyncMutex& m) : m_(&m) {}
    Guard(Guard&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  explicit AsyncMutex(asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

  // Holding the mutex is holding the channel's one buffered value; a second
  // sender waits until unlock takes that value out.
  asio::awaitable<void> lock() {
    co_await slot_.async_send(asio::error_code{}, 0, asio::use_awaitable);
    co_return;
  }
  void unlock() { slot_.try_receive([](asio::error_code, int) {}); }

  asio::awaitable<Guard> scoped_lock() {
    co_await lock();
    co_return Guard(*this);
  }

 private:
  // The int only keeps this asio's channel traits unambiguous.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> slot_;
};

}  // namespace dravik_zozo_derez::runtime
