// Runs one coroutine of the program on a test's runtime and waits for its value: how the tests call the
// asynchronous bodies from plain test code. An exception escaping the coroutine ends the test run.
#pragma once

#include <cstdlib>
#include <exception>
#include <future>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include "runtime/runtime.h"

namespace dravik_zozo_derez::testsupport {

template <class T>
T run(runtime::Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) std::abort();
    p.set_value(std::move(v));
  });
  return f.get();
}

}  // namespace dravik_zozo_derez::testsupport
