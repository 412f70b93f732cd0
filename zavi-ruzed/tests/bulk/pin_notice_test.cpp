// The PIN notice after a failure: codes x flags x re-reader give exactly the
// expected pin_gate line or none; a dropped run sends nothing.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bulk/orchestrator/pin_notice.h"

namespace {

using namespace dravik_zozo_derez::bulk;

// Keeps every event as its JSON text, so a test compares the exact line that was sent and an empty
// vector means nothing went out.
struct RecordingSink final : BulkProgressSink {
  void emit(BulkProgressEvent event) override { lines.push_back(bulk_progress_json(event)); }
  std::vector<std::string> lines;
};

// Answers at once without suspending. The counter lets a test tell a re-reader that was never
// asked from one that was asked and had nothing to report.
struct FixedRereader final : PinRereader {
  explicit FixedRereader(PinRereadAnswer a) : answer(a) {}
  asio::awaitable<PinRereadAnswer> reread_pin_gate() override {
    ++calls;
    co_return answer;
  }
  PinRereadAnswer answer;
  int calls = 0;
};

// Drives one step to its end on the caller's context. The handler writes to a local of this
// function, which holds because run() blocks here until the step has finished.
void run(asio::io_context& ctx, asio::awaitable<void> step) {
  bool done = false;
  asio::co_spawn(ctx, std::move(step), [&done](std::exception_ptr e) {
    EXPECT_FALSE(e);
    done = true;
  });
  ctx.run();
  // run() leaves the context stopped once it is out of work. Without restart() the next case's
  // run() would return at once and its step would never start.
  ctx.restart();
  EXPECT_TRUE(done);
}

// The hint goes in without quotes, so "0" becomes a JSON number and "null" a JSON null:
// line("warn_low", "null") ends in "remaining_hint":null}.
std::string line(const char* gate, const char* hint) {
  return std::string(R"({"type":"pin_gate","gate":")") + gate + R"(","remaining_hint":)" + hint + "}";
}

// The combined rows fix the precedence: locked beats final try, and final try beats count low.
TEST(PinGateOfFlags, FirstMatchWins) {
  EXPECT_EQ(pin_gate_of_flags(0), PinGate::Ok);
  EXPECT_EQ(pin_gate_of_flags(kCkfUserPinLocked | kCkfUserPinFinalTry), PinGate::LockedRefuse);
  EXPECT_EQ(pin_gate_of_flags(kCkfErrorState), PinGate::LockedRefuse);
  EXPECT_EQ(pin_gate_of_flags(kCkfUserPinFinalTry | kCkfUserPinCountLow), PinGate::HardStopFinalTry);
  EXPECT_EQ(pin_gate_of_flags(kCkfUserPinCountLow), PinGate::WarnLow);
  EXPECT_EQ(pin_gate_of_flags(0x400 /* CKF_TOKEN_INITIALIZED */), PinGate::Ok);
}

TEST(PinGateAfterFailure, CodesTimesFlagsTimesRereader) {
  using B = BulkErrorKind;
  // The first three codes concern the PIN. The other three must stay silent whatever the flags and
  // the re-reader say.
  const BulkErrorCode codes[] = {B::PIN_HATASI, B::TOKEN_KILITLI, B::SON_DENEME_ONAY_GEREKLI, B::TSA_HATASI,
                                 BulkErrorCode::surucu_mimarisi(ModuleArchError::NoCommonArch), B::TOKEN_CIKARILDI};
  struct Flags {
    // Zero and none differ: zero is a reading and gives an "ok" line, none means there was no
    // reading and leaves the decision to the re-reader.
    std::optional<std::uint64_t> flags;
    std::string expected;
  };
  const Flags flag_rows[] = {
      {0, line("ok", "null")},
      {kCkfUserPinLocked | kCkfUserPinFinalTry, line("locked_refuse", "0")},
      {kCkfErrorState, line("locked_refuse", "0")},
      {kCkfUserPinFinalTry | kCkfUserPinCountLow, line("hard_stop_final_try", "1")},
      {kCkfUserPinCountLow, line("warn_low", "null")},
      {std::nullopt, ""},
  };
  using K = PinRereadAnswer::Kind;
  struct Reread {
    const char* name;
    std::optional<PinRereadAnswer> answer;  // none: no re-reader
    std::string expected;                   // when the flags are absent
  };
  // Nothing and Skipped also carry a gate, PinGate::Ok, yet expect no line: the gate of an answer
  // counts only when its kind is Read.
  const Reread rereads[] = {
      {"absent", std::nullopt, ""},
      {"nothing", PinRereadAnswer{K::Nothing, PinGate::Ok}, ""},
      {"skipped", PinRereadAnswer{K::Skipped, PinGate::Ok}, ""},
      {"warn_low", PinRereadAnswer{K::Read, PinGate::WarnLow}, line("warn_low", "null")},
      {"locked_refuse", PinRereadAnswer{K::Read, PinGate::LockedRefuse}, line("locked_refuse", "0")},
  };
  asio::io_context ctx;
  for (const BulkErrorCode& code : codes) {
    const bool pin_code = code.kind == B::PIN_HATASI || code.kind == B::TOKEN_KILITLI ||
                          code.kind == B::SON_DENEME_ONAY_GEREKLI;
    for (const Flags& f : flag_rows) {
      for (const Reread& r : rereads) {
        SCOPED_TRACE(std::string(bulk_error_code_text(code)) + " flags=" +
                     (f.flags ? std::to_string(*f.flags) : "none") + " reread=" + r.name);
        RecordingSink sink;
        std::shared_ptr<FixedRereader> reader;
        if (r.answer) reader = std::make_shared<FixedRereader>(*r.answer);
        run(ctx, pin_gate_after_failure(f.flags, sink, code, reader));
        std::string expected;
        // Known flags win over the re-reader. With PIN_HATASI, count-low flags and a re-reader
        // that would say locked_refuse, the line is still warn_low.
        if (pin_code) expected = f.flags ? f.expected : r.expected;
        if (expected.empty()) {
          EXPECT_TRUE(sink.lines.empty());
        } else {
          EXPECT_EQ(sink.lines, std::vector<std::string>{expected});
        }
        if (reader) {
          // The re-reader is asked exactly once, and only for a PIN code without flags.
          EXPECT_EQ(reader->calls, pin_code && !f.flags ? 1 : 0);
        }
      }
    }
  }
}

// A re-read that waits on the card until the run is dropped.
struct PendingRereader final : PinRereader {
  asio::awaitable<PinRereadAnswer> reread_pin_gate() override {
    // Its destructor runs when the coroutine frame goes, by return or by unwinding, so alive falls
    // back to 0 only if the suspended re-read is really destroyed.
    struct Alive {
      int* count;
      ~Alive() { --*count; }
    };
    ++alive;
    Alive guard{&alive};
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // Set just before the wait. On this single thread the test sees it only after the coroutine
    // has suspended on the timer.
    waiting = true;
    co_await timer.async_wait(asio::use_awaitable);
    co_return PinRereadAnswer{PinRereadAnswer::Kind::Read, PinGate::LockedRefuse};
  }
  int alive = 0;
  bool waiting = false;
};

TEST(PinGateAfterFailure, ARunDroppedDuringTheRereadSendsNothing) {
  asio::io_context ctx;
  RecordingSink sink;
  auto reader = std::make_shared<PendingRereader>();
  asio::cancellation_signal drop;
  bool ended = false;
  asio::co_spawn(ctx, pin_gate_after_failure(std::nullopt, sink, BulkErrorKind::PIN_HATASI, reader),
                 asio::bind_cancellation_slot(drop.slot(), [&ended](std::exception_ptr) { ended = true; }));
  while (!reader->waiting) ctx.run_one();
  EXPECT_EQ(reader->alive, 1);
  // Nothing runs on the context at this moment, so the signal can be emitted directly. The run()
  // that follows delivers the aborted wait and lets the coroutines unwind.
  drop.emit(asio::cancellation_type::terminal);
  ctx.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(reader->alive, 0);
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace
