// The runtime: blocking jobs hand their results back, failures become values,
// and the pool grows so that jobs do not wait for one another.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>

#include "kit/wait_until.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

using namespace dravik_zozo_derez::runtime;

namespace {

template <class T>
T run_task(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) {
      p.set_exception(e);
    } else {
      p.set_value(std::move(v));
    }
  });
  EXPECT_EQ(f.wait_for(dravik_test::kLongWait), std::future_status::ready);
  return f.get();
}

}  // namespace

TEST(Runtime, BlockingJobReturnsItsResult) {
  Runtime rt(2);
  auto out = run_task(rt, []( Runtime& r) -> asio::awaitable<JobOutcome<std::string>> {
    auto owned = std::make_unique<std::string>("moved in");
    // Jobs are named before the co_await: g++ 12 copies temporaries of a
    // co_await operand into the frame and would destroy the captures twice.
    auto job = [owned = std::move(owned)] { return *owned + " and back"; };
    co_return co_await spawn_blocking(r, std::move(job));
  }(rt));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "moved in and back");
}

TEST(Runtime, AThrowingJobIsAFailureAndThePanicHookSeesIt) {
  std::atomic<int> seen{0};
  Runtime::set_panic_hook([&](std::string_view) { ++seen; });
  Runtime rt(2);
  auto out = run_task(rt, [](Runtime& r) -> asio::awaitable<JobOutcome<int>> {
    auto job = []() -> int { throw std::runtime_error("boom"); };
    co_return co_await spawn_blocking(r, std::move(job));
  }(rt));
  Runtime::set_panic_hook(nullptr);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("boom"), std::string::npos);
  EXPECT_EQ(seen.load(), 1);
}

TEST(Runtime, ManyJobsRunAtTheSameTime) {
  // Eight jobs that can only finish when all eight run at once.
  Runtime rt(2);
  constexpr int kJobs = 8;
  auto sync = std::make_shared<std::barrier<>>(kJobs);
  std::vector<std::future<bool>> done;
  for (int i = 0; i < kJobs; ++i) {
    auto p = std::make_shared<std::promise<bool>>();
    done.push_back(p->get_future());
    asio::co_spawn(rt.io(), [](Runtime& r, std::shared_ptr<std::barrier<>> b) -> asio::awaitable<bool> {
      auto job = [b] {
        b->arrive_and_wait();
        return true;
      };
      auto out = co_await spawn_blocking(r, std::move(job));
      co_return out.value_or(false);
    }(rt, sync), [p](std::exception_ptr, bool v) { p->set_value(v); });
  }
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(dravik_test::kLongWait), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  EXPECT_GE(rt.pool().threads(), static_cast<std::size_t>(kJobs));
}

TEST(BlockingPool, IdleThreadsEnd) {
  BlockingPool pool(4, std::chrono::milliseconds(50));
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
  ran.get_future().wait();
  dravik_test::wait_until([&] { return pool.threads() == 0; });
  EXPECT_EQ(pool.threads(), 0u);
}

// With one worker thread a waiter that blocked its thread would never let the
// holder release the lock: the test would hang instead of finishing.
TEST(AsyncMutex, AWaitingTaskSuspendsAndGetsTheLockWhenReleased) {
  Runtime rt(1);
  AsyncMutex m(rt.executor());
  std::vector<int> order;
  std::promise<bool> second_done;
  auto second = [](AsyncMutex& mutex, std::vector<int>& out) -> asio::awaitable<bool> {
    auto guard = co_await mutex.scoped_lock();
    out.push_back(2);
    co_return true;
  };
  auto first = [&]() -> asio::awaitable<bool> {
    co_await m.lock();
    asio::co_spawn(rt.io(), second(m, order), [&](std::exception_ptr, bool v) { second_done.set_value(v); });
    co_await asio::post(rt.executor(), asio::use_awaitable);  // the second task runs up to its wait
    order.push_back(1);
    m.unlock();
    co_return true;
  };
  EXPECT_TRUE(run_task(rt, first()));
  auto f = second_done.get_future();
  ASSERT_EQ(f.wait_for(dravik_test::kLongWait), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
