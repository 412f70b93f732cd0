// Shared by the mobile-signature suites: a runtime, the loopback product server, a token source whose
// answers the test sets, and the client of the mobile-signature API pointed at that server.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mobil/client/api.h"
#include "runtime/runtime.h"
#include "support/product_server.h"

namespace mobil_test {

using namespace dravik_zozo_derez::mobil;
using dravik_zozo_derez::testsupport::ModelAccount;
using dravik_zozo_derez::testsupport::ProductServer;
using dravik_zozo_derez::testsupport::ScriptedAnswer;

// Wires up one test environment. The test and the client share the token source, so a token set or
// queued by the test is what the client's next request for one returns. The client's coroutines
// run on the rig's runtime, while run blocks the test thread until the result or exception
// arrives.
inline const std::string kApi = "/api/v2/auth/desktop/mobil-imza";

// The token of the session and what each renewal gives, set by the test; counts the renewals.
class TestTokens final : public MobilTokenSource {
 public:
  asio::awaitable<std::optional<std::string>> access_token() override {
    std::lock_guard lock(m_);
    co_return token_;
  }
  // An empty queue and a queued nullopt both act as a failed renewal: it is counted, and the old
  // token stays in place.
  asio::awaitable<std::optional<std::string>> refresh_access_token() override {
    std::lock_guard lock(m_);
    ++renewals_;
    std::optional<std::string> next;
    if (!renewed_.empty()) {
      next = renewed_.front();
      renewed_.pop_front();
    }
    if (next) token_ = next;
    co_return next;
  }
  void set(std::optional<std::string> token) {
    std::lock_guard lock(m_);
    token_ = std::move(token);
  }
  void renew_to(std::optional<std::string> next) {
    std::lock_guard lock(m_);
    renewed_.push_back(std::move(next));
  }
  int renewals() {
    std::lock_guard lock(m_);
    return renewals_;
  }

 private:
  std::mutex m_;
  std::optional<std::string> token_;
  std::deque<std::optional<std::string>> renewed_;
  int renewals_ = 0;
};

class MobilRig {
 public:
  explicit MobilRig(MobilClientSettings extra = {}) {
    server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali"});
    token = server.issue_access_token("ali@x.com");
    tokens->set(token);
    // Origin and CA file replace whatever the caller passed; the other settings, such as time
    // limits, are kept.
    extra.origin = server.origin() + "//";
    extra.ca_file = server.ca_file();
    auto made = mobile_client_new(rt_, tokens, extra);
    if (!made) throw std::runtime_error(made.error().code);
    client = *made;
    api = std::make_shared<MobilClientApi>(client);
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    // The completion handler shares the promise, which therefore outlives this function. An
    // exception from the task is rethrown by get() on the future.
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    asio::co_spawn(rt_.io(), std::move(task), [p](std::exception_ptr e, T v) {
      if (e) {
        p->set_exception(e);
      } else {
        p->set_value(std::move(v));
      }
    });
    return f;
  }

  // Runs one operation to its end; the bound only guards against a hang.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = start(std::move(task));
    if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();
    }
    return f.get();
  }

  dravik_zozo_derez::runtime::Runtime& runtime() { return rt_; }

 private:
  // Declared before the server and the client, and so destroyed after them, because members are
  // destroyed in reverse order.
  dravik_zozo_derez::runtime::Runtime rt_{2};

 public:
  ProductServer server;
  std::string token;
  std::shared_ptr<TestTokens> tokens = std::make_shared<TestTokens>();
  std::shared_ptr<MobilZozoClient> client;
  std::shared_ptr<MobilClientApi> api;
};

// start hands on a value, which a void task does not have, so this wrapper gives true once the
// task has ended. The task is taken by value and stays alive in the coroutine frame.
inline asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

}  // namespace mobil_test
