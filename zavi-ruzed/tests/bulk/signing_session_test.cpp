// The signing session adapter: the signer's callbacks arrive on threads of
// their own and resume the awaiting task on the runtime with the same result.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "bulk/signing_session.h"
#include "runtime/runtime.h"
#include "kit/wait_until.h"

namespace {

using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::bulk;
namespace worker = dravik_qes_core::worker;
using dravik_qes_core::pkcs11::TokenWorkerError;
using namespace std::chrono_literals;

// Answers each operation from a thread of its own, as the real client does.
class ThreadedSigner final : public worker::Proto3Signer {
 public:
  // Copies login_ok into the callback when the call is made, so changing the flag later affects
  // only the next login. The lambda is mutable because done is moved in and then called from the
  // new thread.
  void login(worker::SecretBytes, Done<void> done) override {
    run([done = std::move(done), ok = login_ok]() mutable {
      if (ok) {
        done({});
      } else {
        done(std::unexpected(TokenWorkerError(TokenWorkerError::LoginFailed{})));
      }
    });
  }
  // Records the digest's size on the caller's thread, before the outcome is known, so a failing
  // sign leaves an entry too. On success the digest comes back with one extra byte: 48 bytes in
  // give a 49-byte signature ending in 0xAA.
  void sign(std::vector<std::uint8_t> digest, Done<std::vector<std::uint8_t>> done) override {
    digests.push_back(digest.size());
    run([done = std::move(done), digest = std::move(digest), fail = fail_sign]() mutable {
      if (fail) {
        done(std::unexpected(TokenWorkerError(TokenWorkerError::TokenChanged{})));
      } else {
        digest.push_back(0xAA);
        done(std::move(digest));
      }
    });
  }
  void end(std::move_only_function<void()> done) override {
    run([done = std::move(done), this]() mutable {
      // Set before done() runs, so a caller resumed by that callback already sees it.
      ended = true;
      done();
    });
  }
  void token_flags(Done<std::uint64_t> done) override {
    run([done = std::move(done)]() mutable { done(std::uint64_t{0}); });
  }
  std::optional<std::uint64_t> last_error_flags() const override { return flags; }

  // Joins each operation's thread before the members are destroyed. A std::thread destroyed while
  // still joinable would terminate the process.
  ~ThreadedSigner() override {
    std::lock_guard lock(threads_mutex);
    for (auto& t : threads) t.join();
  }

  bool login_ok = true;
  bool fail_sign = false;
  bool ended = false;
  std::optional<std::uint64_t> flags;
  std::vector<std::size_t> digests;

 private:
  // The callback may resume the caller, which may start the next operation,
  // before emplace_back has returned: the list is guarded.
  template <class F>
  void run(F f) {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back([f = std::move(f)]() mutable { f(); });
  }
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
};

template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> task) {
  // Shared: the handler may still be inside set_value when the waiter returns.
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  // The completion handler receives both an exception and a T. When the task threw, the value is
  // only a default-constructed filler, so e is tested first and then rethrown to the test by
  // f.get().
  asio::co_spawn(rt.executor(), std::move(task), [done](std::exception_ptr e, T value) {
    if (e) {
      done->set_exception(e);
    } else {
      done->set_value(std::move(value));
    }
  });
  EXPECT_EQ(f.wait_for(dravik_test::kLongWait), std::future_status::ready);
  return f.get();
}

// Walks one session through open, sign, failed sign, shut and a refused reopen. The signer's
// switches are changed between operations, while run_on has nothing in flight.
TEST(SigningSession, CallbacksBecomeResultsOnTheRuntime) {
  runtime::Runtime rt(2);
  auto signer = std::make_shared<ThreadedSigner>();
  SigningSession session(signer);
  EXPECT_FALSE(session.last_token_flags());
  EXPECT_TRUE(run_on(rt, session.open(worker::SecretBytes())));
  const std::vector<std::uint8_t> digest(48, 7);
  auto sig = run_on(rt, session.sign_digest(digest));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 49u);
  EXPECT_EQ(sig->back(), 0xAA);

  signer->fail_sign = true;
  signer->flags = 0x20000;
  auto failed = run_on(rt, session.sign_digest(digest));
  ASSERT_FALSE(failed);
  EXPECT_EQ(sign_failure_code(failed.error()), BulkErrorCode(BulkErrorKind::TOKEN_CHANGED));
  // The flags set on the signer come back through the session. Before that they were empty, not
  // zero.
  EXPECT_EQ(session.last_token_flags(), 0x20000u);
  EXPECT_EQ(signer->digests, (std::vector<std::size_t>{48, 48}));

  // run_on hands a value to its handler, so the shut is wrapped in a task returning a dummy int.
  // The lambda's captures stay alive because the temporary lasts until run_on returns.
  run_on(rt, [&]() -> asio::awaitable<int> {
    co_await session.shut();
    co_return 0;
  }());
  EXPECT_TRUE(signer->ended);

  signer->login_ok = false;
  auto refused = run_on(rt, session.open(worker::SecretBytes()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(bulk_code_for_worker_error(refused.error()), BulkErrorCode(BulkErrorKind::PIN_HATASI));
  // A failure that already holds a bulk code passes through unchanged, while the worker error
  // above had to be mapped.
  EXPECT_EQ(sign_failure_code(SignFailure(BulkErrorCode(BulkErrorKind::DISK_YETERSIZ))),
            BulkErrorCode(BulkErrorKind::DISK_YETERSIZ));
}

}  // namespace
