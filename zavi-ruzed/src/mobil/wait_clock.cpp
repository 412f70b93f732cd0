/*
 * The program's own WaitClock: sleeping suspends the calling coroutine on a fresh timer of that
 * coroutine's executor, so a waiting task does not block its thread.
 */
#include "mobil/wait_clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace dravik_zozo_derez::mobil {
namespace {

class SteadyClock final : public WaitClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep(duration d) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

std::shared_ptr<WaitClock> steady_wait_clock() { return std::make_shared<SteadyClock>(); }

}  // namespace dravik_zozo_derez::mobil
