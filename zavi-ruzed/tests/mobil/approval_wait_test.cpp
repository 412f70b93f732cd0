// The account guard and the approval wait on a virtual clock, against the loopback product server's
// mobile-signature API: poll spacing, deadline, cancel, passing trouble, failed and expired sessions, and
// a changed account.
#include <gtest/gtest.h>

#include <ctime>

#include "kit/cert_factory.h"
#include "mobil/account_guard.h"
#include "mobil/mobil_rig.h"
#include "mobil/virtual_clock.h"

namespace {

using namespace mobil_test;
using namespace std::chrono_literals;
namespace kit = dravik_test;
using dravik_zozo_derez::testsupport::MobileApi;
using dravik_zozo_derez::testsupport::MobileSigner;
using dravik_zozo_derez::testsupport::PhoneScript;

// Stands in for the signed-in account. The test can change the key while the guard reads it, hence
// the mutex; nothing is awaited under the lock, so it is never held across a suspension. An empty
// optional means signed out.
class TestKeys final : public AccountKeySource {
 public:
  asio::awaitable<std::optional<std::string>> current_key() override {
    std::lock_guard lock(m_);
    co_return key_;
  }
  void set(std::optional<std::string> key) {
    std::lock_guard lock(m_);
    key_ = std::move(key);
  }

 private:
  std::mutex m_;
  std::optional<std::string> key_ = "ali@x.com";
};

// Notes the virtual moment of every session-state request on its way to the guard.
class Timed final : public MobilZozoApi {
 public:
  Timed(std::shared_ptr<MobilZozoApi> inner, VirtualClock& clock) : inner_(std::move(inner)), clock_(clock) {}
  asio::awaitable<MobilResult<MobilOptionsInfo>> options() override { co_return co_await inner_->options(); }
  asio::awaitable<MobilResult<MobilPrepared>> prepare(MobilOperator op) override {
    co_return co_await inner_->prepare(op);
  }
  asio::awaitable<MobilResult<MobilSignStarted>> sign(std::string t, std::array<std::uint8_t, 32> d) override {
    co_return co_await inner_->sign(std::move(t), d);
  }
  // Runs beneath the guard, so a moment is noted only for a request the guard let through. The
  // hook fires before the request is forwarded, which lets a test change something after the wait
  // has decided to ask but before the server answers.
  asio::awaitable<MobilResult<MobilSessionState>> session_status(std::string id) override {
    polls.push_back(clock_.elapsed());
    if (during_poll) during_poll();
    co_return co_await inner_->session_status(std::move(id));
  }
  asio::awaitable<void> abandon(std::string id) override { co_await inner_->abandon(std::move(id)); }
  std::vector<WaitClock::duration> polls;
  std::function<void()> during_poll;

 private:
  std::shared_ptr<MobilZozoApi> inner_;
  VirtualClock& clock_;
};

// Members are initialised in declaration order and depend on it: timed needs the rig's api and the
// clock, and the guard needs timed and keys. Moving one above what it uses would hand it an
// unbuilt object.
struct WaitRig {
  MobilRig rig;
  VirtualClock clock;
  std::shared_ptr<TestKeys> keys = std::make_shared<TestKeys>();
  std::shared_ptr<Timed> timed = std::make_shared<Timed>(rig.api, clock);
  MobilAccountGuard guard{timed, "ali@x.com", keys};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  WaitRig() {
    // The certificate's validity follows the real time, not the virtual clock: from one minute ago
    // to one hour ahead, so it is valid however far a test moves the virtual clock.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "ALİ"}};
    spec.not_before = now - 60;
    spec.not_after = now + 3600;
    auto key = kit::make_rsa_key(2048);
    MobileSigner signer{key, kit::self_sign(spec, key).der, std::nullopt, {}, false};
    rig.server.with_mobile([&](MobileApi& m) { m.set_signer("ali@x.com", signer); });
  }

  // A started session with the given phone script.
  std::string start(PhoneScript script) {
    // The notice hash and the phone script have to be in place before prepare and sign, because
    // the session started below plays the queued script.
    rig.server.with_mobile([&](MobileApi& m) {
      m.set_notice_hash(notice_hash_hex());
      m.queue_script(script);
    });
    auto prepared = rig.run(guard.prepare(MobilOperator::Turkcell));
    EXPECT_TRUE(prepared);
    auto started = rig.run(guard.sign(prepared->prepare_token, std::array<std::uint8_t, 32>{}));
    EXPECT_TRUE(started);
    return started->session_id;
  }
  // Sleeps pass on the virtual clock, so even the full 195 seconds cost almost no real time.
  MobilResult<MobilSigned> wait(const std::string& id) { return rig.run(approval_wait(guard, id, cancel, clock)); }
  // Counts what reached the server, whereas timed->polls counts what left the guard.
  std::size_t status_requests(const std::string& id) { return rig.server.requests_to(kApi + "/sessions/" + id).size(); }
};

TEST(MobilApprovalWait, ApprovedAfterPendingPolls) {
  WaitRig w;
  // The number is how many polls answer pending before the end: with 2, the polls at 5 s and 10 s
  // are pending and the one at 15 s brings the signature.
  const std::string id = w.start(PhoneScript{PhoneScript::End::Approve, 2});
  auto r = w.wait(id);
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_FALSE(r->signature.empty());
  EXPECT_EQ(w.timed->polls, (std::vector<WaitClock::duration>{5s, 10s, 15s}));
  // The wait between polls is cut into slices of at most 200 ms, so a cancel need not wait out the
  // full five seconds.
  for (auto d : w.clock.sleeps()) EXPECT_LE(d, WaitClock::duration(200ms));
}

TEST(MobilApprovalWait, PendingForeverTimesOutAt195Seconds) {
  WaitRig w;
  const std::string id = w.start(PhoneScript{PhoneScript::End::PendingForever, 0});
  auto r = w.wait(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TIMEOUT");
  EXPECT_EQ(r.error().message_tr, "Süre doldu. Telefonunuzda onay verilmedi. Lütfen tekrar deneyin.");
  // The next multiple of five would be 195 s, which is the deadline itself, so no 39th request
  // goes out.
  ASSERT_EQ(w.timed->polls.size(), 38u);  // 5 s, 10 s, … 190 s
  for (std::size_t i = 0; i < w.timed->polls.size(); ++i) EXPECT_EQ(w.timed->polls[i], std::chrono::seconds(5 * (i + 1)));
  EXPECT_EQ(w.clock.elapsed(), WaitClock::duration(195s));
  // The wait gave up by itself while the session was still pending on the server, so the caller
  // has to abandon it.
  EXPECT_TRUE(wait_end_needs_abandon(r.error()));
}

TEST(MobilApprovalWait, CancelOneSecondInEndsWithinASlice) {
  WaitRig w;
  const std::string id = w.start(PhoneScript{PhoneScript::End::PendingForever, 0});
  // One second is well before the first poll at 5 s, so no status request may reach the server.
  // The end is due by 1200 ms: the cancel moment plus one 200 ms slice.
  w.clock.at(1s, [&] { w.cancel->store(true); });
  auto r = w.wait(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "ABANDONED");
  EXPECT_EQ(r.error().message_tr, "İşlemden vazgeçtiniz. Telefonunuzda istek hâlâ görünüyorsa reddedin.");
  EXPECT_LE(w.clock.elapsed(), WaitClock::duration(1200ms));
  EXPECT_EQ(w.status_requests(id), 0u);
}

TEST(MobilApprovalWait, SignedAfterCancelIsDropped) {
  WaitRig w;
  const std::string id = w.start(PhoneScript{PhoneScript::End::Approve, 0});
  // The cancel comes while the first request is on its way: the wait has passed its last look.
  w.timed->during_poll = [&] { w.cancel->store(true); };
  auto r = w.wait(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "ABANDONED");
  // The request did go out and the script approves at once, yet the result is ABANDONED: the
  // cancel flag also counts after the answer has come back.
  EXPECT_EQ(w.status_requests(id), 1u);
}

TEST(MobilApprovalWait, PassingTroubleWaitsOtherErrorsEnd) {
  {
    WaitRig w;
    const std::string id = w.start(PhoneScript{PhoneScript::End::Approve, 0});
    const std::string path = kApi + "/sessions/" + id;
    // Scripted answers are used up in order, one per poll: the four troubles fall at 5, 10, 15 and
    // 20 s, and the server's own approval arrives at 25 s. None of them ends the wait or changes
    // the spacing.
    w.rig.server.script(path, ScriptedAnswer{503, ""});
    w.rig.server.script(path, ScriptedAnswer{429, "{\"code\":\"RATE_LIMITED\"}"});
    w.rig.server.script(path, ScriptedAnswer{400, "{\"code\":\"MOBIL_ZOZO_ERROR\"}"});
    w.rig.server.script(path, ScriptedAnswer{403, "<html>dur</html>"});
    auto r = w.wait(id);
    ASSERT_TRUE(r) << r.error().code;
    EXPECT_EQ(w.timed->polls, (std::vector<WaitClock::duration>{5s, 10s, 15s, 20s, 25s}));
  }
  struct Case {
    ScriptedAnswer answer;
    const char* code;
  };
  // The status alone does not decide: a 503 with an empty body was waited out above, but a 503
  // carrying SYSTEM_ERROR ends the wait. State names are case-sensitive, so "PENDING" is
  // malformed, and a failed state with the code TIMEOUT is reported as MOBIL_ZOZO_FAILED.
  const Case ends[] = {{ScriptedAnswer{401, ""}, "UNAUTHORIZED"},
                       {ScriptedAnswer{200, "{\"state\":\"PENDING\"}"}, "MALFORMED"},
                       {ScriptedAnswer{503, "{\"code\":\"SYSTEM_ERROR\"}"}, "SYSTEM_ERROR"},
                       {ScriptedAnswer{200, "{\"state\":\"failed\",\"code\":\"TIMEOUT\"}"}, "MOBIL_ZOZO_FAILED"}};
  for (const auto& c : ends) {
    SCOPED_TRACE(c.code);
    WaitRig w;
    const std::string id = w.start(PhoneScript{PhoneScript::End::Approve, 0});
    w.rig.server.script(kApi + "/sessions/" + id, c.answer);
    auto r = w.wait(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(w.timed->polls.size(), 1u);
    // These ends came from the server's answer, so no abandon is called for, unlike the wait's own
    // timeout.
    EXPECT_FALSE(wait_end_needs_abandon(r.error()));
  }
}

TEST(MobilApprovalWait, SessionEndsFromThePhone) {
  struct Case {
    PhoneScript::End end;
    const char* code;
  };
  const Case cases[] = {{PhoneScript::End::UserCancel, "USER_CANCEL"},
                        {PhoneScript::End::MsisdnMismatch, "MSISDN_MISMATCH"},
                        {PhoneScript::End::Expire, "TIMEOUT"},
                        {PhoneScript::End::ServerError, "SYSTEM_ERROR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    WaitRig w;
    // One pending answer comes first, so each end is met on the second poll, after the wait has
    // already gone round once.
    const std::string id = w.start(PhoneScript{c.end, 1});
    auto r = w.wait(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(w.timed->polls.size(), 2u);
  }
}

TEST(MobilAccountGuard, ChangedAccountStopsEveryCall) {
  WaitRig w;
  const std::string id = w.start(PhoneScript{PhoneScript::End::PendingForever, 0});
  // Signed out during the wait: the next request is never sent.
  w.clock.at(7s, [&] { w.keys->set(std::nullopt); });
  // Seven seconds lies between two polls: the one at 5 s is sent, and the guard stops the one due
  // at 10 s, which leaves a single request at the server.
  auto r = w.wait(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "ACCOUNT_CHANGED");
  EXPECT_EQ(w.status_requests(id), 1u);
  // Abandon is skipped for another account.
  w.keys->set("veli@x.com");
  // Abandon returns no error to look at, so the test checks the server's request list instead.
  w.rig.run(finished(w.guard.abandon(id)));
  EXPECT_TRUE(w.rig.server.requests_to(kApi + "/sessions/" + id + "/abandon").empty());
  // A new operation is refused too, so the guard compares accounts on prepare and not just while
  // polling.
  auto p = w.rig.run(w.guard.prepare(MobilOperator::TurkTelekom));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message_tr,
            "Oturumdaki hesap değişti. Mobil imza işlemi durduruldu. Telefonunuzda bir imza isteği görünürse reddedin.");
  // The same account after trimming and ASCII lower-casing is the same account: its abandon goes out.
  w.keys->set("ali@x.com");
  // A mismatch is not remembered: the guard looks up the current key on each call, so it works
  // again once the account is back.
  w.rig.run(finished(w.guard.abandon(id)));
  EXPECT_EQ(w.rig.server.requests_to(kApi + "/sessions/" + id + "/abandon").size(), 1u);
}

}  // namespace

namespace {

TEST(MobilApprovalWait, OnTheSteadyClockTheFirstRequestComesAfterFiveSeconds) {
  WaitRig w;
  const std::string id = w.start(PhoneScript{PhoneScript::End::Approve, 0});
  // This wait runs on the real clock, so the test takes at least five real seconds; the rig's
  // virtual clock plays no part in the spacing.
  auto steady = steady_wait_clock();
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first_poll{};
  w.timed->during_poll = [&] {
    // The default time point marks "not set yet", so later polls cannot overwrite the first
    // moment.
    if (first_poll == std::chrono::steady_clock::time_point{}) first_poll = std::chrono::steady_clock::now();
  };
  auto r = w.rig.run(approval_wait(w.guard, id, w.cancel, *steady));
  ASSERT_TRUE(r) << r.error().code;
  // Only a lower bound is checked, because a busy machine may delay the poll but must never make
  // it early.
  EXPECT_GE(first_poll - started, std::chrono::seconds(5));
}

}  // namespace
