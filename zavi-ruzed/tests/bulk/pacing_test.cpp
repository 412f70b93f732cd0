// The paced timestamp service on a multi-threaded runtime with a recording
// inner service: spacing and arrival order, unpaced operations while a call is
// held, abandoned calls, the level rule of the upgrade, failures passed through
// and the release of the inner service.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bulk/pacing.h"
#include "kit/wait_until.h"
#include "runtime/runtime.h"

namespace {

using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::bulk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Der = TimestampServices::Der;

// Records when each operation reached it, and with what.
class RecordingServices final : public TimestampServices {
 public:
  struct Call {
    std::string op;
    std::string arg;
    Clock::time_point at;
    Clock::time_point gate;  // the gate's last_call when the call arrived
  };
  const PacingGate* gate = nullptr;

  asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) override {
    record("timestamp", std::string(data.begin(), data.end()));
    if (fail_timestamps) co_return std::nullopt;
    co_return Der{0x30, static_cast<std::uint8_t>(data.empty() ? 0 : data[0])};
  }
  std::vector<Der> tsa_trust_anchors() const override {
    const_cast<RecordingServices*>(this)->record("anchors", "");
    return {Der{0x30, 0x01}};
  }
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string pdf, Der token) override {
    record("upgrade", pdf);
    if (pdf == "fail") co_return std::unexpected(LtvUpgradeError{"dss: no room"});
    co_return LtvUpgrade{pdf + "+dss", token.size() == 3};
  }
  asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                  std::span<const std::uint8_t>) override {
    record("crls", std::string(reply.begin(), reply.end()));
    co_return std::vector<Der>{};
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits (bounded) until `n` calls were recorded.
  std::vector<Call> wait_calls(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, dravik_test::kLongWait, [&] { return calls_.size() >= n; });
    return calls_;
  }

  bool fail_timestamps = false;

 private:
  void record(std::string op, std::string arg) {
    std::lock_guard lock(mutex_);
    auto last = gate ? gate->last_call() : std::nullopt;
    calls_.push_back({std::move(op), std::move(arg), Clock::now(), last.value_or(Clock::time_point{})});
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Runs `task` on the runtime and waits (bounded) for its end.
template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> task) {
  // Shared: the handler may still be inside set_value when the waiter returns.
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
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

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Waits for a condition (kit/wait_until.h).
void wait_until(const std::function<bool()>& cond) { ASSERT_TRUE(dravik_test::wait_until(cond)); }

TEST(PacedServices, FourTasksAtOnceStartAnIntervalApartInArrivalOrder) {
  {
    const auto interval = kBulkPacingInterval;  // the run's real spacing
    runtime::Runtime rt(4);
    auto inner = std::make_shared<RecordingServices>();
    auto paced = std::make_shared<PacedServices>(interval, inner, false);
    inner->gate = &paced->gate();
    const std::string data[] = {"0", "1", "2", "3"};
    std::vector<std::future<std::optional<Der>>> results;
    for (int i = 0; i < 4; ++i) {
      auto p = std::make_shared<std::promise<std::optional<Der>>>();
      results.push_back(p->get_future());
      asio::co_spawn(rt.executor(), paced->tsa_bulk_timestamp(bytes(data[i])),
                     [p](std::exception_ptr, std::optional<Der> v) { p->set_value(std::move(v)); });
      // The next task arrives only once this one is through, inside or queued at the gate.
      if (i == 0) wait_until([&] { return inner->calls().size() == 1; });
      if (i == 1) wait_until([&] { return paced->gate().held() || inner->calls().size() == 2; });
      if (i >= 2) wait_until([&] { return paced->gate().queued() + inner->calls().size() >= static_cast<std::size_t>(i); });
    }
    for (auto& r : results) {
      ASSERT_EQ(r.wait_for(dravik_test::kLongWait), std::future_status::ready);
      EXPECT_TRUE(r.get().has_value());
    }
    auto calls = inner->calls();
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].arg, std::to_string(i));
    // Each reached the inner service after the gate let it through, the gate's moments an interval apart.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].at - calls[i - 1].gate, interval) << i;
  }
}

// A coroutine takes its inputs as parameters: a lambda's captures would die with the lambda.
asio::awaitable<void> pass_gate(PacingGate& gate, std::mutex& m, std::vector<std::pair<int, Clock::time_point>>& passed,
                                int i) {
  const auto at = co_await gate.pacing_permit();
  std::lock_guard lock(m);
  passed.emplace_back(i, at);
}

TEST(PacingGate, CallersArrivingTogetherPassOneByOneAnIntervalApartInArrivalOrder) {
  runtime::Runtime rt(4);
  const auto interval = 80ms;
  PacingGate gate(interval);
  std::mutex m;
  std::vector<std::pair<int, Clock::time_point>> passed;
  std::vector<std::future<void>> ends;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    ends.push_back(p->get_future());
    asio::co_spawn(rt.executor(), pass_gate(gate, m, passed, i), [p](std::exception_ptr) { p->set_value(); });
    if (i == 0) wait_until([&] { return gate.last_call().has_value(); });
    if (i == 1) wait_until([&] { return gate.held(); });
    if (i >= 2) {
      wait_until([&] {
        std::lock_guard lock(m);
        return gate.queued() >= static_cast<std::size_t>(i - 1) || passed.size() >= 2;
      });
    }
  }
  for (auto& e : ends) ASSERT_EQ(e.wait_for(dravik_test::kLongWait), std::future_status::ready);
  ASSERT_EQ(passed.size(), 4u);
  for (std::size_t i = 0; i < passed.size(); ++i) EXPECT_EQ(passed[i].first, static_cast<int>(i));
  for (std::size_t i = 1; i < passed.size(); ++i) EXPECT_GE(passed[i].second - passed[i - 1].second, interval);
  EXPECT_EQ(gate.last_call(), passed.back().second);
}

TEST(PacedServices, CrlsAndAnchorsPassWhileACallIsHeldAtTheGate) {
  runtime::Runtime rt(2);
  auto inner = std::make_shared<RecordingServices>();
  auto paced = std::make_shared<PacedServices>(std::chrono::hours(1), inner, true);
  const std::string a = "a", b = "b";
  EXPECT_TRUE(run_on(rt, paced->tsa_bulk_timestamp(bytes(a))).has_value());
  // A cancellation signal is not thread-safe: the call and its signal share one strand.
  auto strand = asio::make_strand(rt.executor());
  asio::cancellation_signal drop;
  auto ended = std::make_shared<std::promise<void>>();
  asio::co_spawn(strand, paced->tsa_bulk_timestamp(bytes(b)),
                 asio::bind_cancellation_slot(drop.slot(), [ended](std::exception_ptr, std::optional<Der>) {
                   ended->set_value();
                 }));
  // The second call now waits an hour at the gate; the others do not.
  EXPECT_TRUE(run_on(rt, paced->tsa_bulk_crls(bytes(a), bytes(a))).empty());
  EXPECT_EQ(paced->tsa_trust_anchors().size(), 1u);
  auto calls = inner->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].op, "crls");
  EXPECT_EQ(calls[2].op, "anchors");
  asio::post(strand, [&drop] { drop.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(ended->get_future().wait_for(dravik_test::kLongWait), std::future_status::ready);
  EXPECT_EQ(inner->calls().size(), 3u);  // the abandoned call never reached the inner service
}

TEST(PacedServices, AbandonedCallsNeverReachTheInnerAndTheNextCountsFromTheLastAdmitted) {
  runtime::Runtime rt(3);
  auto inner = std::make_shared<RecordingServices>();
  const auto interval = 2s;
  auto paced = std::make_shared<PacedServices>(interval, inner, false);
  const std::string a = "A", b = "B", c = "C", d = "D";
  ASSERT_TRUE(run_on(rt, paced->tsa_bulk_timestamp(bytes(a))).has_value());
  const auto admitted_a = *paced->gate().last_call();

  // B waits for its deadline, C and D queue behind it.
  // Each abandoned call and its signal share a strand (a cancellation signal is not thread-safe).
  auto strand_b = asio::make_strand(rt.executor());
  auto strand_d = asio::make_strand(rt.executor());
  asio::cancellation_signal drop_b, drop_d;
  auto b_end = std::make_shared<std::promise<void>>();
  auto c_end = std::make_shared<std::promise<void>>();
  auto d_end = std::make_shared<std::promise<void>>();
  asio::co_spawn(strand_b, paced->tsa_bulk_timestamp(bytes(b)),
                 asio::bind_cancellation_slot(drop_b.slot(), [b_end](std::exception_ptr e, std::optional<Der>) {
                   EXPECT_TRUE(e);
                   b_end->set_value();
                 }));
  wait_until([&] { return paced->gate().held(); });
  asio::co_spawn(strand_d, paced->tsa_bulk_timestamp(bytes(d)),
                 asio::bind_cancellation_slot(drop_d.slot(), [d_end](std::exception_ptr e, std::optional<Der>) {
                   EXPECT_TRUE(e);
                   d_end->set_value();
                 }));
  wait_until([&] { return paced->gate().queued() == 1; });
  asio::co_spawn(rt.executor(), paced->tsa_bulk_timestamp(bytes(c)), [c_end](std::exception_ptr e, std::optional<Der>) {
    EXPECT_FALSE(e);
    c_end->set_value();
  });
  wait_until([&] { return paced->gate().queued() == 2; });
  asio::post(strand_d, [&] { drop_d.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(d_end->get_future().wait_for(dravik_test::kLongWait), std::future_status::ready);
  EXPECT_EQ(paced->gate().queued(), 1u);  // D left the queue
  asio::post(strand_b, [&] { drop_b.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(b_end->get_future().wait_for(dravik_test::kLongWait), std::future_status::ready);
  // The gate holds A's moment until C passes: the abandoned calls left no value of their own.
  const auto between = paced->gate().last_call();
  ASSERT_EQ(c_end->get_future().wait_for(dravik_test::kLongWait), std::future_status::ready);
  const auto admitted_c = *paced->gate().last_call();
  EXPECT_TRUE(*between == admitted_a || *between == admitted_c);
  EXPECT_GE(admitted_c - admitted_a, interval);
  auto calls = inner->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].arg, "C");
  EXPECT_GE(calls[1].at - calls[0].at, interval);
}

TEST(PacedServices, UpgradeIsPacedAtLtaOnlyAndFailuresPassUnchanged) {
  runtime::Runtime rt(2);
  for (bool lta : {false, true}) {
    SCOPED_TRACE(lta);
    auto inner = std::make_shared<RecordingServices>();
    auto paced = std::make_shared<PacedServices>(std::chrono::hours(1), inner, lta);
    const std::string first = "first";
    ASSERT_TRUE(run_on(rt, paced->tsa_bulk_timestamp(bytes(first))).has_value());
    if (!lta) {
      // At B-LT the upgrade goes straight through although the gate was just used.
      auto up = run_on(rt, paced->bulk_ltv_upgrade("doc", Der{1, 2, 3}));
      ASSERT_TRUE(up);
      EXPECT_EQ(up->pdf, "doc+dss");
      EXPECT_TRUE(up->archive_timestamp_added);
      auto failed = run_on(rt, paced->bulk_ltv_upgrade("fail", Der{}));
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().text, "dss: no room");
      continue;
    }
    // At B-LTA it waits at the gate: abandoned there, it reaches nothing and frees both byte strings.
    auto strand = asio::make_strand(rt.executor());
    asio::cancellation_signal drop;
    auto ended = std::make_shared<std::promise<void>>();
    {
      auto big_pdf = std::string(1 << 20, '%');
      asio::co_spawn(strand, paced->bulk_ltv_upgrade(std::move(big_pdf), Der(1 << 20, 0x30)),
                     asio::bind_cancellation_slot(
                         drop.slot(), [ended](std::exception_ptr e, std::expected<LtvUpgrade, LtvUpgradeError>) {
                           EXPECT_TRUE(e);
                           ended->set_value();
                         }));
    }
    asio::post(strand, [&drop] { drop.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(ended->get_future().wait_for(dravik_test::kLongWait), std::future_status::ready);
    EXPECT_EQ(inner->calls().size(), 1u);
  }
  // A failed timestamp is passed on as it is.
  auto inner = std::make_shared<RecordingServices>();
  inner->fail_timestamps = true;
  PacedServices paced(1ms, inner, false);
  const std::string x = "x";
  EXPECT_FALSE(run_on(rt, paced.tsa_bulk_timestamp(bytes(x))).has_value());
}

TEST(PacedServices, UndrivenStatesCallNothingAndTheLastHandleFreesTheInner) {
  auto inner = std::make_shared<RecordingServices>();
  std::weak_ptr<RecordingServices> watch = inner;
  auto paced = std::make_shared<PacedServices>(1ms, inner, true);
  inner.reset();
  const std::string x = "x";
  {
    auto a = paced->tsa_bulk_timestamp(bytes(x));
    auto b = paced->bulk_ltv_upgrade("doc", Der{1});
    auto c = paced->tsa_bulk_crls(bytes(x), bytes(x));
  }
  EXPECT_FALSE(paced->gate().last_call().has_value());
  ASSERT_FALSE(watch.expired());
  EXPECT_TRUE(watch.lock()->calls().empty());
  std::shared_ptr<TimestampServices> handle = paced;
  paced.reset();
  EXPECT_FALSE(watch.expired());
  handle.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
