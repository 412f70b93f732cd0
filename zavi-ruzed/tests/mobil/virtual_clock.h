// A virtual clock for the approval wait and the gate retry: a sleep moves the time on at once (and yields to
// the runtime), and actions registered for a moment run when the time passes it.
#pragma once

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "mobil/wait_clock.h"

namespace mobil_test {

class VirtualClock final : public dravik_zozo_derez::mobil::WaitClock {
 public:
  time_point now() override {
    std::lock_guard lock(m_);
    return now_;
  }
  asio::awaitable<void> sleep(duration d) override {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(m_);
      sleeps_.push_back(d);
      now_ += d;
      while (!at_.empty() && at_.begin()->first <= now_) {
        due.push_back(std::move(at_.begin()->second));
        at_.erase(at_.begin());
      }
    }
    for (auto& f : due) f();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  // Runs `f` once the virtual time has passed `since_start` from the clock's start.
  void at(duration since_start, std::function<void()> f) {
    std::lock_guard lock(m_);
    at_.emplace(start_ + since_start, std::move(f));
  }
  duration elapsed() {
    std::lock_guard lock(m_);
    return now_ - start_;
  }
  std::vector<duration> sleeps() {
    std::lock_guard lock(m_);
    return sleeps_;
  }

 private:
  std::mutex m_;
  const time_point start_ = time_point(std::chrono::hours(1000));
  time_point now_ = start_;
  std::multimap<time_point, std::function<void()>> at_;
  std::vector<duration> sleeps_;
};

}  // namespace mobil_test
