// Online revocation checking of a signer certificate through a scripted fetcher that serves OCSP responses
// and CRLs made in the test: the answer that is used, the reason for every answer that is not, the budgets
// (30 fetches a run, 200 a child), the cancel frame, the answer cache, and the notes built from the result.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "kit/log_capture.h"
#include "support/revocation_pki.h"
#include "verify/online/online_context.h"
#include "verify/online/online_notes.h"
#include "verify/online/online_run.h"
#include "verify/online/revocation_check.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace o = dravik_qes_core::verify::online;
namespace t = dravik_test;
using o::FetchFailure;
using t::Bytes;
using R = v::RevocationUncheckedReason;

// Certificates in this file are valid from kFrom to kTo unless a test passes another end, so the
// reference time, the run's now and the days around them fall inside the window.
const std::int64_t kFrom = t::utc(2024, 1, 1);
const std::int64_t kTo = t::utc(2034, 1, 1);
const std::int64_t P = t::utc(2027, 6, 1, 12);  // the reference time
// One hour after the reference time. An answer made at kNow - 60 is therefore newer than P, and an
// event at P + 600 lies between the two times: after the signature, yet already known to the
// query.
const std::int64_t kNow = P + 3600;            // the run's now
const std::int64_t kDay = 86400;
const std::string kOcspUrl = "http://ocsp.ca.test/";
const std::string kCrlUrl = "http://crl.ca.test/ca.crl";

using Endpoints = std::vector<std::pair<std::string, std::string>>;

// A root, a CA and a signer certificate carrying the given revocation addresses, plus builders for
// answers signed by that CA. By default the signer names both an OCSP and a CRL address, which is
// why a check that finds no usable answer costs two fetches.
struct Pki {
  t::Issued root, ca, leaf;
  explicit Pki(Endpoints endpoints =
                   {{"authorityInfoAccess", "OCSP;URI:" + kOcspUrl}, {"crlDistributionPoints", "URI:" + kCrlUrl}},
               std::int64_t leaf_not_after = kTo) {
    t::ThreeLevelChain c = t::three_level_chain(kFrom, kTo, leaf_not_after, endpoints);
    root = std::move(c.root);
    ca = std::move(c.ca);
    leaf = std::move(c.leaf);
  }
  // The order is signer first and root last. The revocation checks receive the chain in this
  // order.
  std::vector<Bytes> path() const { return {leaf.der, ca.der, root.der}; }
  // Builds a response with a single entry for the signer. The defaults for revoked_at and reason
  // suit Good and Unknown; a Revoked answer passes its own time and, where needed, a reason code
  // and extensions.
  Bytes ocsp(t::OcspStatus status, std::int64_t this_update, std::optional<std::int64_t> next_update,
             std::int64_t revoked_at = 0, std::optional<std::uint8_t> reason = std::nullopt,
             std::vector<t::RawExt> extensions = {}) const {
    t::OcspSpec spec;
    // The production time equals this_update, so a test can expect one exact response_at whichever
    // of the two is read.
    spec.produced_at = this_update;
    spec.singles.push_back(
        {t::serial_of(leaf.der), &ca, status, revoked_at, reason, this_update, next_update, "sha1", extensions});
    return t::build_ocsp(ca, spec);
  }
  // With no entries the list revokes nobody, so for a certificate of this CA it means good.
  Bytes crl(std::int64_t this_update, std::optional<std::int64_t> next_update,
            std::vector<t::CrlEntrySpec> entries = {}) const {
    return t::build_crl(ca, t::CrlSpec{this_update, next_update, std::move(entries), {}});
  }
};

// Serves bodies or failures by address, counting every call; optionally plays the parent's cancel frame.
class ScriptedFetcher final : public o::RevocationFetcher {
 public:
  // Keyed by the exact spelling of the address. An address without an entry is answered with
  // HostNotAllowed, so an empty script means that every query is refused.
  std::map<std::string, std::expected<std::string, FetchFailure>> answers;
  std::vector<std::string> calls;
  // Set to the child's own flag, this makes the fetcher raise a cancel in the middle of a query.
  std::shared_ptr<std::atomic<bool>> cancel_on_call;

  // The request body and the timeout are ignored; the answer depends on the address alone.
  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view,
                                                      std::chrono::milliseconds) override {
    return serve(address);
  }
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address, std::chrono::milliseconds) override {
    return serve(address);
  }
  void set(const std::string& address, const Bytes& body) { answers[address] = std::string(body.begin(), body.end()); }
  void fail(const std::string& address, FetchFailure f) { answers[address] = std::unexpected(f); }

 private:
  // The call is recorded before anything is decided, so refused, failed and cancelled calls count
  // too. The budget and cache tests rely on this.
  std::expected<std::string, FetchFailure> serve(std::string_view address) {
    calls.emplace_back(address);
    if (cancel_on_call) {
      // The flag is raised before the failure is returned. The checker then finds the cancel
      // already set when it handles NoResponse, and the test expects Cancelled as the reason, not
      // NoResponse.
      cancel_on_call->store(true);
      return std::unexpected(FetchFailure::NoResponse);
    }
    auto it = answers.find(std::string(address));
    if (it == answers.end()) return std::unexpected(FetchFailure::HostNotAllowed);
    return it->second;
  }
};

// A clock that stands still unless a test moves it: no budget runs out because the machine is slow.
std::shared_ptr<const o::OnlineClock> frozen_clock() {
  // The instant is read once and captured by value, so later readings give the same time however
  // long the test takes.
  const auto at = std::chrono::steady_clock::now();
  return std::make_shared<const o::OnlineClock>([at] { return at; });
}

// There are two separate times here: kNow is the Unix time against which answers are judged fresh
// or stale, while the clock is a steady one that measures elapsed time.
o::OnlineContext child_context(std::shared_ptr<o::RevocationFetcher> fetcher) {
  o::OnlineContext c = o::online_context_new(std::move(fetcher), nullptr, kNow);
  c.clock = frozen_clock();
  return c;
}

// Members are initialised in declaration order and each one needs the one before it: the child
// takes the fetcher, and the run is made from the child. Reordering them would read a member
// before it exists.
struct Online {
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
  o::OnlineContext child = child_context(fetcher);
  o::OnlineContext run = o::online_context_for_run(child);
  o::SignerRevocation check(const Pki& pki, const std::vector<Bytes>& crls = {}, const std::vector<Bytes>& ocsps = {},
                            bool in_validity = true) {
    // The run is installed for the length of this call and taken off the thread again on return.
    // Between checks the thread has no context from here, and changes a test makes to `run` take
    // effect at the next check.
    const o::OnlineContextInstalled installed(&run);
    const std::vector<Bytes> path = pki.path();
    return o::online_revocation_check({path, false, in_validity}, crls, ocsps, P);
  }
};

// The check runs twice, once inside the log capture and once for the values. The first run fetches
// and the second is served from the cache, which is why the list of calls at the end still holds a
// single address.
TEST(OnlineCheck, GoodOcspAnswerIsUsedAndNoted) {
  const Pki pki;
  Online online;
  online.fetcher->set(kOcspUrl, pki.ocsp(t::OcspStatus::Good, kNow - 60, kNow + kDay));
  std::optional<o::SignerRevocation> r;
  const std::string log = t::capture_log("dravik_qes_core::verify::online=info", [&] {
    const auto got = online.check(pki);
    std::fprintf(stderr, "status=%d source=%d\n", static_cast<int>(got.entry.status), static_cast<int>(got.source));
  });
  EXPECT_NE(log.find("dogrulama iptal sorgusu: ONLINE_OK"), std::string::npos) << log;
  r = online.check(pki);
  EXPECT_EQ(r->entry.status, v::RevocationStatus::Good);
  EXPECT_EQ(r->source, v::RevocationSource::Online);
  EXPECT_TRUE(r->online_answered);
  EXPECT_TRUE(r->online_eligible);
  // checked_at is the run's now, while response_at comes from the answer itself and is 60 seconds
  // older.
  EXPECT_EQ(r->checked_at, kNow);
  EXPECT_EQ(r->response_at, kNow - 60);
  EXPECT_FALSE(r->unchecked_reason);
  EXPECT_EQ(r->embedded_status, v::RevocationStatus::NotChecked);
  EXPECT_EQ(online.fetcher->calls, std::vector<std::string>{kOcspUrl}) << "a usable OCSP answer spares the CRL";

  // For a passed signature the online sentences replace the earlier text: "Eski not" does not
  // appear in the expected note.
  const o::SignerNote note = o::online_signer_note({v::Indication::TotalPassed, v::SubIndication::None, "Eski not"}, *r, true);
  EXPECT_EQ(note.indication, v::Indication::TotalPassed);
  EXPECT_EQ(note.text, std::string(o::kOnlineGoodText) + " " + std::string(o::kOnlineQueryMomentText));
  EXPECT_EQ(o::online_result_text(*r), std::vector<std::string>{std::string(o::kOnlineQueryMomentText)});
}

// Both addresses hold a usable answer, so the single recorded call shows which one was asked first
// and that the other was then spared.
TEST(OnlineCheck, CrlFirstAsksTheDistributionPointFirst) {
  const Pki pki;
  Online online;
  online.run.crl_first = true;
  online.fetcher->set(kCrlUrl, pki.crl(kNow - 60, kNow + kDay));
  online.fetcher->set(kOcspUrl, pki.ocsp(t::OcspStatus::Good, kNow - 60, kNow + kDay));
  const auto r = online.check(pki);
  EXPECT_EQ(r.source, v::RevocationSource::Online);
  EXPECT_EQ(r.entry.status, v::RevocationStatus::Good);
  EXPECT_EQ(online.fetcher->calls, std::vector<std::string>{kCrlUrl});
}

// The revocation at P + 600 would by itself leave the signature passed, as it came later. The
// invalidity date one day before P takes that away: the note must drop from TotalPassed to
// Indeterminate with RevokedNoPoe.
TEST(OnlineCheck, KeyCompromiseWithEarlyInvalidityLosesItsProof) {
  const Pki pki;
  Online online;
  // Revoked after the reference time for key compromise, the key untrustworthy from a day before it.
  online.fetcher->set(kOcspUrl, pki.ocsp(t::OcspStatus::Revoked, kNow - 60, kNow + kDay, P + 600, 1,
                                         {t::invalidity_ext(P - kDay)}));
  const auto r = online.check(pki);
  ASSERT_EQ(r.entry.status, v::RevocationStatus::RevokedAfterPoe);
  EXPECT_EQ(r.source, v::RevocationSource::Online);
  EXPECT_TRUE(r.key_untrusted_before);
  EXPECT_TRUE(r.entry.key_compromise);
  const o::SignerNote note = o::online_signer_note({v::Indication::TotalPassed, v::SubIndication::None, std::nullopt}, r, true);
  EXPECT_EQ(note.indication, v::Indication::Indeterminate);
  EXPECT_EQ(note.sub_indication, v::SubIndication::RevokedNoPoe);
  // P + 600 is 12:10 UTC on 1 June 2027, or 15:10 at +03:00, so the text reads 01.06.2027. The
  // date shown is that of the revocation, not the earlier invalidity date.
  const std::string date = *o::online_date_text(P + 600);
  EXPECT_EQ(note.text, std::string(o::kKeyUntrustedBeforeText) + " Sertifika " + date + " tarihinde iptal edilmiş. " +
                           std::string(o::kKeyCompromiseText) + " " + std::string(o::kOnlineQueryMomentText));
}

// Where two addresses fail differently, one reason must win, and it is not simply the last:
// Offline beats a refused address, but a bad OCSP response still gives NoResponse when the CRL
// address is offline afterwards. An answer that was received and rejected beats a refusal.
TEST(OnlineCheck, EveryUnusedAnswerHasItsReason) {
  const Pki pki;
  // An LDAP address is no endpoint for this check: the reason is NoEndpoint and the fetcher is not
  // called.
  const Pki ldap_only(Endpoints{{"crlDistributionPoints", "URI:ldap://ldap.ca.test/cn=CA?certificateRevocationList"}});
  const Pki none(Endpoints{});
  // Scheme and host are in capitals. The script holds nothing for this spelling, so the expected
  // HostNotAllowed with one fetch shows that the address was accepted as HTTP and really asked.
  const Pki shouting(Endpoints{{"authorityInfoAccess", "OCSP;URI:HTTP://OCSP.CA.TEST/"}});
  // The script fills a fresh fetcher, and `fetches` is the exact number of calls, so a case fails
  // on a query too many as well as on a wrong reason.
  struct Case {
    std::string name;
    const Pki* pki;
    std::function<void(ScriptedFetcher&)> script;
    std::optional<R> reason;
    std::size_t fetches;
  };
  // In the stale case the answer runs from P + 60 to P + 120. It is newer than the reference time,
  // but its next update passed 3480 seconds before kNow, so it is rejected for age and not for
  // failing to cover P.
  const std::vector<Case> cases = {
      {"every address refused", &pki, [](ScriptedFetcher&) {}, R::HostNotAllowed, 2},
      {"refused and offline", &pki, [](ScriptedFetcher& f) { f.fail(kCrlUrl, FetchFailure::Offline); }, R::Offline, 2},
      {"a bad response counts as no response", &pki,
       [](ScriptedFetcher& f) {
         f.fail(kOcspUrl, FetchFailure::BadResponse);
         f.fail(kCrlUrl, FetchFailure::Offline);
       },
       R::NoResponse, 2},
      {"bodies that are neither", &pki,
       [](ScriptedFetcher& f) {
         f.set(kOcspUrl, Bytes{'x'});
         f.set(kCrlUrl, Bytes{'y'});
       },
       R::UnverifiedResponse, 2},
      {"responder does not know it", &pki,
       [&](ScriptedFetcher& f) { f.set(kOcspUrl, pki.ocsp(t::OcspStatus::Unknown, kNow - 60, kNow + kDay)); },
       R::CertUnknown, 2},
      {"good but long stale", &pki,
       [&](ScriptedFetcher& f) { f.set(kOcspUrl, pki.ocsp(t::OcspStatus::Good, P + 60, P + 120)); },
       R::ResponseStale, 2},
      {"ldap only", &ldap_only, [](ScriptedFetcher&) {}, R::NoEndpoint, 0},
      {"no address at all", &none, [](ScriptedFetcher&) {}, R::NoEndpoint, 0},
      {"capitals still count", &shouting, [](ScriptedFetcher&) {}, R::HostNotAllowed, 1},
  };
  for (const auto& c : cases) {
    // A new set of contexts for each case keeps remembered answers, dead addresses and counters
    // from leaking into the next one.
    Online online;
    c.script(*online.fetcher);
    const auto r = online.check(*c.pki);
    EXPECT_EQ(r.unchecked_reason, c.reason) << c.name;
    EXPECT_EQ(online.fetcher->calls.size(), c.fetches) << c.name;
    // Eligible means that an online query was called for, not that it succeeded, so it holds even
    // where no address was found. The source stays None and checked_at empty because no answer was
    // used.
    EXPECT_TRUE(r.online_eligible) << c.name;
    EXPECT_EQ(r.source, v::RevocationSource::None) << c.name;
    EXPECT_FALSE(r.checked_at) << c.name;
    if (c.reason) {
      // The existing text ends with a full stop, so the reason follows after a space as a sentence
      // of its own.
      const o::SignerNote note = o::online_signer_note({v::Indication::Indeterminate, v::SubIndication::None, "Not."}, r, true);
      EXPECT_EQ(note.text, "Not. " + std::string(o::online_reason_text(*c.reason))) << c.name;
    }
  }
}

TEST(OnlineCheck, NotCoveringOrExpired) {
  // The only answer, without a next update, was made two days before the reference time: it cannot say the
  // certificate was good then. Once the certificate has expired by now, a newer answer can no longer be had.
  const Pki pki;
  // The signer expires at kNow - 1, which is P + 3599: still valid at the reference time, but
  // expired by one second when the query is made.
  const Pki expired(Endpoints{{"authorityInfoAccess", "OCSP;URI:" + kOcspUrl}}, kNow - 1);
  for (const auto* p : {&pki, &expired}) {
    Online online;
    online.fetcher->set(kOcspUrl, p->ocsp(t::OcspStatus::Good, P - 2 * kDay, std::nullopt));
    const auto r = online.check(*p);
    EXPECT_EQ(r.unchecked_reason, p == &pki ? R::ResponseNotCovering : R::CertExpired);
    EXPECT_EQ(r.source, v::RevocationSource::None);
  }
}

TEST(OnlineCheck, CancelFrameStopsEveryLaterQuery) {
  const Pki pki;
  Online online;
  // The fetcher and the child share one atomic flag. The check runs in the run context, so a
  // Cancelled result also shows that the run sees the child's flag.
  online.fetcher->cancel_on_call = online.child.cancelled;
  const auto first = online.check(pki);
  EXPECT_EQ(first.unchecked_reason, R::Cancelled);
  // One call although the signer has two addresses: after the cancel the CRL address is not tried.
  EXPECT_EQ(online.fetcher->calls.size(), 1u);
  // This is already a second check. It ends as CANCELLED before reaching the fetcher, so the count
  // below stays at one.
  const std::string log = t::capture_log("dravik_qes_core::verify::online=info", [&] { online.check(pki); });
  EXPECT_NE(log.find("dogrulama iptal sorgusu: CANCELLED"), std::string::npos) << log;
  const auto later = online.check(pki);
  EXPECT_EQ(later.unchecked_reason, R::Cancelled);
  EXPECT_EQ(online.fetcher->calls.size(), 1u);
}

TEST(OnlineCheck, NoFetch31OfARunNor201OfAChild) {
  const Pki pki;
  Online online;  // every address refused: nothing is remembered, so each check asks twice
  // Two fetches a check would make 40 in 20 checks; the limit of 30 is reached after 15, and the
  // remaining five add none.
  for (int i = 0; i < 20; ++i) online.check(pki);
  EXPECT_EQ(online.fetcher->calls.size(), o::kRunRequestLimit);
  // A spent fetch budget is reported with the same reason as a spent time budget.
  EXPECT_EQ(online.check(pki).unchecked_reason, R::TimeLimit);
  for (int run = 0; run < 10; ++run) {
    // A new run starts its own count at zero but goes on adding to the child's. The first run used
    // 30, the next five bring the total to 180, the one after gets just 20, and the rest get
    // nothing.
    online.run = o::online_context_for_run(online.child);
    for (int i = 0; i < 20; ++i) online.check(pki);
  }
  EXPECT_EQ(online.fetcher->calls.size(), o::kChildRequestLimit);
  // The child's counter must agree with the calls the fetcher saw: refused attempts beyond the
  // limit are not added to it.
  EXPECT_EQ(online.child.child_requests->load(), o::kChildRequestLimit);
  EXPECT_EQ(online.check(pki).unchecked_reason, R::TimeLimit);
}

// The second check still reports Online as its source, as the answer came from an online query.
// Being served from the cache costs no fetch and is not charged to the run's budget.
TEST(OnlineCheck, SecondSignatureOfTheSameSignerIsAnsweredFromTheCache) {
  const Pki pki;
  Online online;
  online.fetcher->set(kOcspUrl, pki.ocsp(t::OcspStatus::Good, kNow - 60, kNow + kDay));
  EXPECT_EQ(online.check(pki).source, v::RevocationSource::Online);
  EXPECT_EQ(online.check(pki).source, v::RevocationSource::Online);
  EXPECT_EQ(online.fetcher->calls.size(), 1u);
  EXPECT_EQ(online.run.run_requests->load(), 1u);
}

TEST(OnlineCheck, DeadAddressIsNotAskedAgainForAMinute) {
  const Pki pki;
  Online online;
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  // The lambda holds the shared pointer, not the time, so moving *now in the test moves the clock
  // that the run reads.
  online.run.clock = std::make_shared<const o::OnlineClock>([now] { return *now; });
  online.fetcher->fail(kOcspUrl, FetchFailure::NoResponse);
  online.fetcher->fail(kCrlUrl, FetchFailure::Offline);
  // Both addresses fail and both are remembered, unlike refused addresses, which the budget test
  // sees asked again at every check.
  EXPECT_EQ(online.check(pki).unchecked_reason, R::NoResponse);
  *now += std::chrono::seconds(60);
  EXPECT_EQ(online.check(pki).unchecked_reason, R::NoResponse);
  // At exactly 60 seconds the addresses still count as dead and the remembered reason is given
  // again. One second later both are asked, which takes the count from two to four.
  EXPECT_EQ(online.fetcher->calls.size(), 2u);
  *now += std::chrono::seconds(1);
  online.check(pki);
  EXPECT_EQ(online.fetcher->calls.size(), 4u);
}

TEST(OnlineCheck, WithoutContextOrWhenDecidedNothingIsFetched) {
  const Pki pki;
  Online online;
  online.fetcher->set(kOcspUrl, pki.ocsp(t::OcspStatus::Good, kNow - 60, kNow + kDay));
  // Embedded data already decides: no query, not eligible.
  const auto decided = online.check(pki, {pki.crl(P - 60, P + kDay)});
  EXPECT_EQ(decided.entry.status, v::RevocationStatus::Good);
  EXPECT_EQ(decided.source, v::RevocationSource::Embedded);
  EXPECT_FALSE(decided.online_eligible);
  // Outside its validity: no query.
  EXPECT_FALSE(online.check(pki, {}, {}, false).online_eligible);
  // The fetcher had a good OCSP answer ready, so the empty list means that it was not asked,
  // rather than asked in vain.
  EXPECT_TRUE(online.fetcher->calls.empty());
  // No context on the thread: eligible, no reason, nothing asked.
  const std::vector<Bytes> path = pki.path();
  // Called directly, not through Online::check, because that helper would install a context for
  // the call.
  const auto offline = o::online_revocation_check({path, false, true}, {}, {}, P);
  EXPECT_TRUE(offline.online_eligible);
  EXPECT_FALSE(offline.unchecked_reason);
  EXPECT_TRUE(online.fetcher->calls.empty());
}

// A chain whose issuing CA names the root's distribution point; the signer is decided by its embedded CRL.
struct CaPki {
  t::Issued root, ca, leaf;
  static constexpr const char* kRootCrl = "http://crl.root.test/root.crl";
  // The distribution point goes into the CA certificate, so it is the CA's own status that the
  // list at kRootCrl decides. That list must be signed by the root, whereas the signer's list is
  // signed by the CA.
  CaPki() {
    root = t::make_root("Deneme Kok", kFrom, kTo);
    t::CertSpec c;
    c.subject = {{"C", "TR"}, {"CN", "Deneme Ara CA"}};
    c.not_before = kFrom;
    c.not_after = kTo;
    c.extensions = t::ca_extensions();
    c.extensions.emplace_back("crlDistributionPoints", std::string("URI:") + kRootCrl);
    ca = t::issue(root, c);
    t::CertSpec l;
    l.subject = {{"C", "TR"}, {"CN", "Deneme Imzaci"}};
    l.not_before = kFrom;
    l.not_after = kTo;
    l.extensions = t::leaf_extensions();
    leaf = t::issue(ca, l);
  }
  std::vector<Bytes> path() const { return {leaf.der, ca.der, root.der}; }
  // The list runs from P - 60 to P + 7 days, so it covers the reference time and is still current
  // at kNow. The signer needs no query, and any recorded call must concern the CA.
  std::vector<Bytes> signer_crl() const { return {t::build_crl(ca, t::CrlSpec{P - 60, P + 7 * kDay, {}, {}})}; }
};

TEST(OnlineIntermediates, UndecidedCaIsAskedWhenTheSwitchIsOn) {
  const CaPki pki;
  // The fields are, in order: chain failed, signer within its validity, signer status, force. This
  // is the open gate, so the switch alone decides whether the CA is asked.
  const o::ChainOnlineGate gate{false, true, v::RevocationStatus::Good, false};
  for (const bool switch_on : {false, true}) {
    Online online;
    online.run.check_intermediates = switch_on;
    online.fetcher->set(CaPki::kRootCrl, t::build_crl(pki.root, t::CrlSpec{kNow - 60, kNow + kDay, {}, {}}));
    const o::OnlineContextInstalled installed(&online.run);
    const auto r = o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P, gate);
    // The path has three certificates but one entry comes back, the CA's.
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].status, switch_on ? v::RevocationStatus::Good : v::RevocationStatus::NotChecked);
    EXPECT_EQ(r.resolved_online[0], switch_on);
    // With the switch off the CA stays NotChecked, but that is not a failed query, so the flag
    // must be false in both rounds.
    EXPECT_FALSE(r.ca_query_failed);
    EXPECT_EQ(online.fetcher->calls.size(), switch_on ? 1u : 0u);
  }
}

TEST(OnlineIntermediates, GateKeepsTheStepOffline) {
  const CaPki pki;
  Online online;
  online.run.check_intermediates = true;
  const o::OnlineContextInstalled installed(&online.run);
  // Each gate departs from the open one in a single field, so each condition is shown to close the
  // step by itself.
  const std::vector<o::ChainOnlineGate> closed = {
      {true, true, v::RevocationStatus::Good, false},                // the chain failed
      {false, false, v::RevocationStatus::Good, false},              // signer outside its validity
      {false, true, v::RevocationStatus::Unknown, false},            // signer undecided
      {false, true, v::RevocationStatus::OnHold, false},             // signer on hold
      {false, true, v::RevocationStatus::Revoked, false},            // revoked before, without force
  };
  for (const auto& gate : closed) o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P, gate);
  o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P);  // no gate at all
  // All calls above share one fetcher, so a single leak from any of the gates would show here.
  EXPECT_TRUE(online.fetcher->calls.empty());
  // The same Revoked status as in the last closed gate, now with force set. The address has no
  // scripted answer; what counts is that the query was made.
  o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P, o::ChainOnlineGate{false, true, v::RevocationStatus::Revoked, true});
  EXPECT_EQ(online.fetcher->calls.size(), 1u) << "force asks even for a signer revoked before";
}

TEST(OnlineIntermediates, FailureIsRememberedForTheCertificate) {
  const CaPki pki;
  Online online;
  online.run.check_intermediates = true;
  online.fetcher->fail(CaPki::kRootCrl, FetchFailure::BadResponse);
  const o::ChainOnlineGate gate{false, true, v::RevocationStatus::Good, false};
  // The only fetch of this test happens inside the capture. The context is installed within the
  // lambda and removed at its end, which is why it is installed again below.
  const std::string log = t::capture_log("dravik_qes_core::verify::online=info", [&] {
    const o::OnlineContextInstalled installed(&online.run);
    o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P, gate);
  });
  EXPECT_NE(log.find("ara CA iptal sorgusu: NO_RESPONSE"), std::string::npos) << log;
  const o::OnlineContextInstalled installed(&online.run);
  // Despite its name this is the second check: the failure is already remembered, and the single
  // recorded call comes from the capture above.
  const auto first = o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P, gate);
  EXPECT_TRUE(first.ca_query_failed);
  EXPECT_EQ(online.fetcher->calls.size(), 1u);
  // The memo answers for the certificate from now on: no further request, the same outcome.
  const auto second = o::chain_revocation_check(pki.path(), pki.signer_crl(), {}, P, gate);
  EXPECT_TRUE(second.ca_query_failed);
  EXPECT_EQ(online.fetcher->calls.size(), 1u);
  // The query ran in the run context, yet the memo is read through the child: the two share it, so
  // a later run of the same child would know the failure too.
  EXPECT_EQ(online.child.failure_memo->reasons.size(), 1u);
}

TEST(OnlineRun, EachRunCountsAfreshAndTheSlotIsRestored) {
  Online online;
  // A count that could not arise by accident: a run that inherited the child's counter would show
  // 7 instead of 0.
  online.child.run_requests->store(7);
  o::OnlineContext* before = o::online_context_current();
  // The values are read while the context is installed and returned as a tuple, because the run's
  // context is no longer current after the call. Comparing the pointers shows that budget and
  // cache are the same objects, not equal copies.
  const auto seen = o::with_online_context(online.child, [&] {
    const o::OnlineContext* inside = o::online_context_current();
    return std::tuple{inside != nullptr, inside->run_requests->load(), inside->child_requests == online.child.child_requests,
                      inside->cache == online.child.cache, inside->now_unix};
  });
  EXPECT_EQ(seen, std::tuple(true, 0u, true, true, kNow));
  EXPECT_EQ(o::online_context_current(), before);
  // The run counted on a counter of its own, so the child's 7 is untouched.
  EXPECT_EQ(online.child.run_requests->load(), 7u);
  // The verification entry runs with the context's now: an unknown input gives its note, nothing is fetched.
  const std::vector<std::uint8_t> junk = {'x', 'y', 'z'};
  const v::VerifyReport report = o::verify_with_online_context(junk, std::nullopt, {}, online.child);
  EXPECT_EQ(report.signature_count, 0u);
  EXPECT_TRUE(online.fetcher->calls.empty());
  EXPECT_EQ(o::online_context_current(), before);
}

}  // namespace
