// The process-wide asynchronous runtime: one io_context run by worker threads,
// detached command tasks, and the hand-off of blocking jobs to the pool.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/blocking_pool.h"

namespace dravik_zozo_derez::runtime {

// A job that ended abnormally (threw) instead of returning its result.
struct JobFailure {
  std::string message;
};

template <class T>
using JobOutcome = std::expected<T, JobFailure>;

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime of the program, created on first use and never torn down.
  static Runtime& global();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& pool() { return pool_; }

  // Starts a task that nobody waits for. An exception that escapes it goes to the panic hook.
  void spawn(asio::awaitable<void> task);

  // Sees every job or task that ended by an exception (the crash hook, without ending the process).
  static void set_panic_hook(std::function<void(std::string_view)> hook);
  // Ends the process when the pool cannot start a thread.
  static void set_fatal_handler(std::function<void(std::string_view)> handler);

  static void report_panic(std::string_view message);
  [[noreturn]] static void fatal(std::string_view message);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  BlockingPool pool_;
  std::vector<std::thread> workers_;
};

namespace detail {

std::string describe_exception(std::exception_ptr e);

template <class R, class F>
JobOutcome<R> run_job(F& job) {
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return JobOutcome<R>(job());
    }
  } catch (...) {
    std::string message = describe_exception(std::current_exception());
    Runtime::report_panic(message);
    return std::unexpected(JobFailure{std::move(message)});
  }
}

}  // namespace detail

// Runs `job` once on the blocking pool and suspends the calling task until it
// has finished; the worker thread stays free meanwhile. The job owns all it
// uses (move its inputs in). When the calling task is gone by then, the result
// is dropped with everything it owns.
//
// Name the job before the co_await and move it in:
//     auto job = [path = std::move(path)] { return read(path); };
//     auto outcome = co_await spawn_blocking(rt, std::move(job));
// g++ 12 copies the temporaries of a co_await operand into the coroutine frame
// bytewise, so a lambda written inline there has its captures destroyed twice.
template <class F>
auto spawn_blocking(Runtime& rt, F&& job) {
  using Job = std::decay_t<F>;
  using R = std::invoke_result_t<Job&>;
  using Outcome = JobOutcome<R>;
  auto initiation = [&rt](auto handler, Job job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler, rt.executor()));
    bool submitted = rt.pool().submit(
        [job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable {
          Outcome outcome = detail::run_job<R>(job);
          auto ex = work.get_executor();
          asio::post(ex, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
        });
    if (!submitted) Runtime::fatal("runtime: the blocking pool could not start a thread");
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(std::move(initiation), asio::use_awaitable,
                                                                            Job(std::forward<F>(job)));
}

}  // namespace dravik_zozo_derez::runtime
