/*
 * Drives one io_context from a fixed set of worker threads until the destructor stops it. An
 * exception that ends a spawned task is turned into text for the panic hook and the process goes
 * on, while fatal ends the process. Both callbacks are process-wide and share one mutex, held only
 * to copy or replace them.
 */
#include "runtime/runtime.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace dravik_zozo_derez::runtime {
namespace {

std::mutex g_hooks_mutex;
std::function<void(std::string_view)> g_panic_hook;
std::function<void(std::string_view)> g_fatal_handler;

}  // namespace

Runtime::Runtime(std::size_t workers) : work_(asio::make_work_guard(io_)) {
  // hardware_concurrency may return 0 when the count is unknown; the floor of two covers that.
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "dravik-worker");
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  // Makes run() return without finishing queued handlers. pool_ is destroyed after the joins but
  // before io_, so jobs that still finish post to a live context.
  io_.stop();
  for (auto& t : workers_) t.join();
}

Runtime& Runtime::global() {
  // Never destroyed: tasks and jobs may still run while the process ends.
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (e) report_panic(detail::describe_exception(e));
  });
}

void Runtime::set_panic_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_panic_hook = std::move(hook);
}

void Runtime::set_fatal_handler(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(g_hooks_mutex);
  g_fatal_handler = std::move(handler);
}

void Runtime::report_panic(std::string_view message) {
  // The copy is called outside the lock, so a hook may itself call set_panic_hook without
  // deadlocking.
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(g_hooks_mutex);
    hook = g_panic_hook;
  }
  if (hook) hook(message);
}

void Runtime::fatal(std::string_view message) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(g_hooks_mutex);
    handler = g_fatal_handler;
  }
  if (handler) handler(message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  // Reached also when the handler returns; _Exit skips static destructors and atexit functions.
  std::_Exit(101);
}

namespace detail {

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("runtime: job failed: ") + ex.what();
  } catch (...) {
    return "runtime: job failed with an unknown exception";
  }
}

}  // namespace detail
}  // namespace dravik_zozo_derez::runtime
