// bulk_pin_status and the defensive PIN re-read against a scripted token worker: a thread on the worker's
// channel that answers token-flags requests from a script and counts them.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>

#include "bulk/pin_reread.h"
#include "commands/bulk_pin_status.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "sign/token_texts.h"
#include "support/run_awaitable.h"
#include "support/scratch_home.h"
#include "worker/channel.h"

namespace {

using namespace dravik_zozo_derez;
namespace wk = dravik_qes_core::worker;
namespace pk = dravik_qes_core::pkcs11;
using dravik_zozo_derez::testsupport::ScratchHome;

// One bit each, so a scripted reading combines them with |: kFinalTry | kCountLow is 0x00030000.
constexpr std::uint64_t kCountLow = 0x00010000, kFinalTry = 0x00020000, kLocked = 0x00040000, kErrorState = 0x01000000;

struct Drop {};  // the request is taken and dropped without a reply
using Scripted = std::variant<std::uint64_t, pk::TokenWorkerError, Drop>;

// Each token-flags request takes one entry from the front of the script, so entries must be queued
// before the call that is to use them. The mutex guards the script and the thumbprints, which the
// test thread and the worker thread share.
class ScriptedWorker {
 public:
  ScriptedWorker() {
    auto [tx, rx] = wk::Channel<wk::TokenRequest>::make();
    sender = std::move(tx);
    // The thread owns the receiver, so the receiving end lives exactly as long as the loop. The
    // lambda is mutable because a captured receiver would otherwise be const.
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
      while (auto request = rx.recv()) {
        auto* flags = std::get_if<wk::TokenRequest::TokenFlags>(&request->value);
        if (!flags) continue;
        // An empty script acts like Drop: the request is destroyed at the end of this pass without
        // a reply, so the asker sees a closed channel instead of waiting forever.
        Scripted next = Drop{};
        {
          std::lock_guard lock(m_);
          // Recorded before any reply is sent, so once a caller has its answer, requests() already
          // counts that request.
          thumbprints_.push_back(flags->thumbprint);
          if (!script_.empty()) {
            next = script_.front();
            script_.pop_front();
          }
        }
        if (auto* f = std::get_if<std::uint64_t>(&next)) flags->reply.send(wk::TokenFlagsReply{*f, std::nullopt});
        else if (auto* e = std::get_if<pk::TokenWorkerError>(&next)) flags->reply.send(std::unexpected(*e));
      }
    });
  }
  ~ScriptedWorker() {
    sender = wk::TokenSender();  // the last sender gone: recv ends
    // The join returns only after recv() has ended, so a copy of the sender still alive elsewhere
    // would keep this destructor waiting.
    thread_.join();
  }
  void then(Scripted s) {
    std::lock_guard lock(m_);
    script_.push_back(std::move(s));
  }
  std::size_t requests() {
    std::lock_guard lock(m_);
    return thumbprints_.size();
  }
  std::vector<std::string> thumbprints() {
    std::lock_guard lock(m_);
    return thumbprints_;
  }

  wk::TokenSender sender;

 private:
  std::mutex m_;
  std::deque<Scripted> script_;
  std::vector<std::string> thumbprints_;
  std::thread thread_;
};

using dravik_zozo_derez::testsupport::run;

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" is
// found twice in "aaaa". The part must not be empty, because the search advances by its length.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Counts occurrences in the log text, not parsed records. Callers that put quotes inside the part
// match a whole JSON string.
std::size_t audit_records_with(const ScratchHome& home, const std::string& part) {
  return count_of(dravik_zozo_derez::testsupport::read_text(home.data_dir() / "audit.log"), part);
}

// An absent and an empty thumbprint are treated alike. Nothing is scripted, so a request sent by
// mistake would be dropped and also show in the count.
TEST(BulkPinStatus, NoThumbprintIsOkWithoutARequest) {
  runtime::Runtime rt(1);
  ScriptedWorker worker;
  EXPECT_EQ(run(rt, commands::bulk_pin_status(rt, worker.sender, std::nullopt)), "ok");
  EXPECT_EQ(run(rt, commands::bulk_pin_status(rt, worker.sender, std::string())), "ok");
  EXPECT_EQ(worker.requests(), 0u);
}

TEST(BulkPinStatus, FlagsGiveTheirGateAndNoTokenIsOk) {
  runtime::Runtime rt(1);
  ScriptedWorker worker;
  const std::pair<std::uint64_t, const char*> table[] = {
      {0, "ok"},
      {0x00000400 | 0x00000008, "ok"},  // other bits are not looked at
      {kCountLow, "warn_low"},
      {kFinalTry | kCountLow, "hard_stop_final_try"},
      {kErrorState, "locked_refuse"},
      {kLocked, "locked_refuse"},
      {kLocked | kFinalTry, "locked_refuse"},
  };
  for (const auto& [flags, gate] : table) {
    worker.then(flags);
    EXPECT_EQ(run(rt, commands::bulk_pin_status(rt, worker.sender, std::string("ab12"))), gate) << flags;
  }
  // Having no token at all is an error from the worker, but the command reports it as "ok".
  worker.then(pk::TokenWorkerError(pk::TokenWorkerError::NoTokenPresent{}));
  EXPECT_EQ(run(rt, commands::bulk_pin_status(rt, worker.sender, std::string("ab12"))), "ok");
  // Seven rows and the missing token make eight requests: each call asks the worker anew, no gate
  // is remembered.
  EXPECT_EQ(worker.requests(), std::size(table) + 1);
  for (const auto& t : worker.thumbprints()) EXPECT_EQ(t, "ab12");
}

TEST(BulkPinStatus, AnUnknownCertificateAndAGoneWorkerGiveTheirTexts) {
  runtime::Runtime rt(1);
  const pk::TokenWorkerError not_found(pk::TokenWorkerError::CertNotFound{"ab12"});
  // The expected text comes from the same function the command's result is compared with elsewhere
  // in this test, so rewording a message does not break it.
  const std::string dead_text = sign::token_error_message(pk::TokenWorkerError(pk::TokenWorkerError::WorkerDead{}));
  {
    ScriptedWorker worker;
    worker.then(not_found);
    auto r = run(rt, commands::bulk_pin_status(rt, worker.sender, std::string("ab12")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sign::token_error_message(not_found));
    // Keeps the two failures apart: if both gave one text, the comparisons around it would prove
    // nothing.
    EXPECT_NE(r.error(), dead_text);
    worker.then(Drop{});  // the reply channel closes without an answer
    r = run(rt, commands::bulk_pin_status(rt, worker.sender, std::string("ab12")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), dead_text);
  }
  auto [tx, rx] = wk::Channel<wk::TokenRequest>::make();
  // Assigning an empty receiver destroys the real one while tx lives on. Here the request cannot
  // be delivered at all, whereas above it was taken and its reply lost; both must give the same
  // text.
  rx = wk::Channel<wk::TokenRequest>::Receiver();  // the worker thread has ended
  auto r = run(rt, commands::bulk_pin_status(rt, tx, std::string("ab12")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), dead_text);
  EXPECT_FALSE(dead_text.empty());
}

// Members are destroyed in reverse order: the worker thread is joined first, then the runtime
// goes, and the scratch home with the audit log goes last.
class PinReread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("DRAVIK_LOG", "warn", 1);
    dravik_qes_core::logging::init_logging();
  }
  // Folds the answer into one byte: 0 to 3 for a gate, 255 when unavailable. A skipped re-read
  // also gives 0, so tests that must tell it from a good reading look at the kind.
  std::uint8_t reread(bulk::PinRereadContext& ctx) { return bulk::pin_reread_byte(run(rt_, ctx.reread_pin_gate())); }

  ScratchHome home_;
  runtime::Runtime rt_{1};
  ScriptedWorker worker_;
};

TEST_F(PinReread, FlagsGiveZeroToThree) {
  auto ctx = bulk::pin_reread(rt_, worker_.sender, "ab12", false);
  // The highest matching gate wins: kFinalTry | kLocked gives 3, not 2. Both locked and the error
  // state map to 3.
  const std::pair<std::uint64_t, std::uint8_t> table[] = {
      {kCountLow, 1}, {kCountLow | kFinalTry, 2}, {kFinalTry | kLocked, 3}, {kErrorState, 3}, {0, 0}};
  for (const auto& [flags, byte] : table) {
    worker_.then(flags);
    EXPECT_EQ(reread(*ctx), byte) << flags;
  }
  EXPECT_EQ(worker_.requests(), std::size(table));
  EXPECT_EQ(audit_records_with(home_, "PIN_LOCKOUT_PRECHECK_UNAVAILABLE"), 0u);
}

TEST_F(PinReread, AGoneWorkerWithoutConsentIs255AndIsAskedAgain) {
  auto ctx = bulk::pin_reread(rt_, worker_.sender, "ab12", false);
  worker_.then(Drop{});
  testing::internal::CaptureStderr();
  const std::uint8_t first = reread(*ctx);
  // Also ends the capture, which gtest allows only one of at a time.
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, bulk::kPinRereadUnavailable);
  EXPECT_EQ(count_of(log, "bulk defensive PIN re-read unavailable: "), 1u) << log;
  EXPECT_EQ(audit_records_with(home_, "\"PIN_LOCKOUT_PRECHECK_UNAVAILABLE\""), 1u);
  EXPECT_EQ(audit_records_with(home_, "\"cert_thumbprint\":\"ab12\""), 1u);
  // Without consent a failure is not remembered, so this entry is really consumed and the second
  // re-read returns its gate.
  worker_.then(kCountLow);
  EXPECT_EQ(reread(*ctx), 1);  // asked again
  EXPECT_EQ(worker_.requests(), 2u);
}

TEST_F(PinReread, WithConsentTheRunPassesOverOnceAndNeverAsksAgain) {
  auto ctx = bulk::pin_reread(rt_, worker_.sender, "ab12", true);
  worker_.then(pk::TokenWorkerError(pk::TokenWorkerError::TokenInfoUnreadable{}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(reread(*ctx), 0);
  // This entry must stay in the queue: had the worker been asked again, the byte would be 3
  // instead of 0.
  worker_.then(kLocked);  // readable now, but the run has passed over
  EXPECT_EQ(reread(*ctx), 0);
  EXPECT_EQ(reread(*ctx), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ctx->skipping());
  EXPECT_EQ(worker_.requests(), 1u);
  EXPECT_EQ(count_of(log, "bulk defensive PIN re-read unavailable: "), 1u) << log;
  EXPECT_EQ(audit_records_with(home_, "\"PIN_LOCKOUT_PRECHECK_UNAVAILABLE\""), 1u);
  // A skipped answer is never shown as a gate read from the card.
  EXPECT_EQ(run(rt_, ctx->reread_pin_gate()).kind, bulk::PinRereadAnswer::Kind::Skipped);
}

// A card that is gone is no unread PIN counter: the answer says so, nothing is audited as unreadable, and a
// consent to an unread counter does not pass over it.
TEST_F(PinReread, ACardThatIsGoneIsNamedAsGoneWithOrWithoutConsent) {
  for (const bool consent : {false, true}) {
    SCOPED_TRACE(consent);
    auto ctx = bulk::pin_reread(rt_, worker_.sender, "ab12", consent);
    // The same context serves both errors. This works only because a gone card never switches it
    // to skipping; otherwise the second error would not be requested and the kind would be
    // Skipped.
    for (const pk::TokenWorkerError& gone :
         {pk::TokenWorkerError(pk::TokenWorkerError::NoTokenPresent{}),
          pk::TokenWorkerError(pk::TokenWorkerError::NoTokenPresentArch{pk::ModuleArchError::UnsupportedModule})}) {
      worker_.then(gone);
      testing::internal::CaptureStderr();
      const auto answer = run(rt_, ctx->reread_pin_gate());
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(answer.kind, bulk::PinRereadAnswer::Kind::Gone);
      // The byte is the same as for an unreadable counter, so only the kind tells a caller that
      // the card is gone.
      EXPECT_EQ(bulk::pin_reread_byte(answer), bulk::kPinRereadUnavailable);
      EXPECT_EQ(count_of(log, "bulk defensive PIN re-read unavailable: "), 0u) << log;
      EXPECT_FALSE(ctx->skipping());
    }
  }
  // Checked after all four passes, two errors with and without consent, so none of them may have
  // left a record.
  EXPECT_EQ(audit_records_with(home_, "PIN_LOCKOUT_PRECHECK_UNAVAILABLE"), 0u);
}

}  // namespace
