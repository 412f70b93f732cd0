/*
 * Checks the result row for the timestamp server and the certificate revocation servers at three
 * levels: the step body alone, the function that turns probe results into a row, and a whole
 * engine run. A fake network records the calls made to it, so the tests can assert both the
 * Turkish text shown and which hosts were contacted. The body has two modes: if the certificate
 * step is also requested, revocation probing is deferred, otherwise it happens at once. The engine
 * test follows a deferred row through to its refresh. The expected texts are put together from a
 * few shared sentences.
 */
#include "engine/timestamp_step.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/run_checks.h"
#include "engine/scripted_env.h"
#include "engine/step_bodies.h"

namespace dravik_sistem_kontrol::engine {
namespace {

using real::NetError;

// A network that answers every revocation host and records every call; the timestamp host
// answers as the test says.
class RecordingNet final : public real::NetEnv {
 public:
  std::optional<NetError> tsa_error;       // for the https probe and the connection alike
  std::set<std::string> silent_hosts;      // revocation hosts that do not answer
  // Mutable because the network interface is const. The lock keeps the record whole even if hosts
  // are probed from several threads.
  mutable std::mutex mutex;
  mutable std::vector<std::string> calls;

  std::expected<std::vector<real::SocketAddress>, NetError> resolve_host(const std::string& host,
                                                                        std::uint16_t) const override {
    record("resolve " + host);
    // An address from the range reserved for documentation; nothing connects to it, as
    // connect_addr() below simply succeeds.
    return std::vector<real::SocketAddress>{{"192.0.2.1:80"}};
  }
  // The one call that is not recorded, so it does not show up in call_count().
  std::expected<void, NetError> connect_addr(const real::SocketAddress&) const override { return {}; }
  std::expected<real::HttpReply, NetError> http_get(const std::string& url) const override {
    record("GET " + url);
    return real::HttpReply{200, {}, {}};
  }
  std::expected<real::HttpReply, NetError> http_head(const std::string& url) const override {
    record("HEAD " + url);
    return real::HttpReply{200, {}, {}};
  }
  std::expected<real::HttpReply, NetError> http_head_within(const std::string& url,
                                                            std::chrono::nanoseconds) const override {
    record("HEAD " + url);
    // The scheme tells the two kinds of probe apart: an https HEAD goes to the timestamp server, a
    // plain http HEAD to a revocation host.
    if (url.starts_with("https://")) {
      if (tsa_error) return std::unexpected(*tsa_error);
      // 405 is deliberate: a timestamp server may refuse HEAD, and the step must still take any
      // answer as proof that it was reached.
      return real::HttpReply{405, {}, {}};
    }
    for (const auto& h : silent_hosts) {
      if (url == "http://" + h + "/") return std::unexpected(NetError{NetError::Kind::Timeout, "timed out"});
    }
    return real::HttpReply{200, {}, {}};
  }
  // The probe used for timestamp addresses with plain http, where the test expects a bare
  // connection and no request.
  std::expected<void, NetError> tcp_reach(const std::string& host, std::uint16_t port) const override {
    record("TCP " + host + ":" + std::to_string(port));
    if (tsa_error) return std::unexpected(*tsa_error);
    return {};
  }
  // Picks out the timestamp probes by their prefix and keeps their order. Plain http HEAD calls
  // are left out because they belong to revocation hosts.
  std::vector<std::string> tsa_calls() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.starts_with("TCP ") || c.starts_with("HEAD https://")) out.push_back(c);
    }
    return out;
  }
  // Counts lookups, GET and HEAD calls and TCP probes alike, so a zero here means that no recorded
  // network call was made.
  std::size_t call_count() const {
    std::lock_guard lock(mutex);
    return calls.size();
  }

 private:
  // Takes the lock itself, so a caller must not already hold it.
  void record(std::string c) const {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
};

// Only the network is replaced by the recorder; the card, worker, clock and host parts come from
// the scripted environment.
class Env final : public real::CheckEnv {
 public:
  testing::ScriptedEnv scripted;
  RecordingNet recording;
  const real::NetEnv& net() const override { return recording; }
  const real::PcscEnv& pcsc() const override { return scripted; }
  const real::WorkerEnv& worker() const override { return scripted; }
  const real::ClockEnv& clock() const override { return scripted; }
  const real::HostEnv& host() const override { return scripted; }
};

CheckTargets targets(TsaTarget tsa) {
  CheckTargets t;
  // This domain appears in the text of the skipped row, which the first test compares in full.
  t.web_domain = "dravik.example";
  t.tsa = std::move(tsa);
  return t;
}

// Runs the step body directly, without the engine. The certificate flag selects the mode: true
// defers revocation probing, false does it within this call. The run is passed by reference so
// that a test can put rows or hosts in before and inspect the probe state afterwards.
StepOutcome body(Env& env, const CheckTargets& t, CheckRun& run, bool with_cert_step) {
  Observations seen(env);
  std::array<bool, kStepCount> requested{};
  requested[step_index(CheckItemId::TimestampRevocation)] = true;
  requested[step_index(CheckItemId::CertReadable)] = with_cert_step;
  StepContext ctx{t, env, run, seen, requested};
  return timestamp_revocation_body(ctx);
}

const std::string kReachedTsa =
    "Zaman damgası sunucusu adresinden yanıt alındı. Bu yalnız bir bağlantı denemesidir; zaman damgası alınmadı.";
const std::string kNotTriedTsa =
    "Zaman damgası sunucunuz genel ağda olmadığı ya da standart dışı bir bağlantı noktası kullandığı için bağlantı "
    "denenmedi.";
// Begins with a space because it is appended to one of the timestamp sentences above.
const std::string kRevocationReached =
    " İptal sunucusu adresinden yanıt alındı. Bu yalnız bir bağlantı denemesidir; iptal sorgusu yapılmadı ve "
    "sertifikanızın iptal durumu bu ekranda denetlenmedi.";
// Also appended to a timestamp sentence; it stands in for the revocation result while that is
// still pending.
const std::string kDeferred = " İptal sunucularına bağlantı, sertifika adımından sonra denenir.";

TEST(TimestampStep, NotApplicableProbesNothing) {
  Env env;
  CheckRun run;
  // Hosts left from an earlier certificate step; a skipped row must not clear them.
  run.cert_revocation_hosts = {"kept.example"};
  const auto row = body(env, targets(TsaNotApplicable{}), run, false);
  EXPECT_EQ(row.status, StepStatus::Skipped);
  EXPECT_EQ(row.detail, "Zaman damgası ve iptal kontrolü bu uygulamada dravik.example sunucusunda yapılır.");
  // The certificate step is not requested here, so this also shows that immediate mode probes no
  // revocation host when the step does not apply.
  EXPECT_EQ(env.recording.call_count(), 0u);
  EXPECT_EQ(run.cert_revocation_hosts, std::vector<std::string>{"kept.example"});
}

// All cases run in deferred mode, so the text and the calls depend on the timestamp target alone,
// plus the API row for the proxy.
TEST(TimestampStep, TimestampHalfByTarget) {
  struct Case {
    std::string name;
    TsaTarget tsa;
    // For the proxy the result comes from the API row in the run and not from a probe; no value
    // means that the run holds no such row, which still passes.
    std::optional<StepStatus> api_row;
    std::optional<NetError> error;
    // The exact calls expected, in order; an empty list means that the target must not be
    // contacted.
    std::vector<std::string> tsa_calls;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
  };
  const NetError garbage{NetError::Kind::Other, "invalid HTTP reply"};
  // A blocked address is not a failure: the HEAD call is made and refused, and the row passes with
  // the "not tried" sentence. The other error kind above fails the row.
  const NetError blocked{NetError::Kind::Blocked, "sk-blocked: genel olmayan adres"};
  const std::vector<Case> cases = {
      {"proxy, api passed", TsaDravikProxy{}, StepStatus::Pass, std::nullopt, {}, StepStatus::Pass, std::nullopt,
       kReachedTsa + kDeferred},
      {"proxy, no api row", TsaDravikProxy{}, std::nullopt, std::nullopt, {}, StepStatus::Pass, std::nullopt,
       kReachedTsa + kDeferred},
      {"proxy, api failed", TsaDravikProxy{}, StepStatus::Fail, std::nullopt, {}, StepStatus::Fail,
       RemedyCode::TsaErisilemiyor, "Zaman damgası sunucusuna ulaşılamıyor: Dravik zaman damgası hizmeti."},
      {"https with a path", TsaDirect{"https://tsa.example.com/tsa/v1?x=1"}, std::nullopt, std::nullopt,
       {"HEAD https://tsa.example.com/"}, StepStatus::Pass, std::nullopt, kReachedTsa + kDeferred},
      {"http", TsaDirect{"http://tsa.example.com/ts"}, std::nullopt, std::nullopt, {"TCP tsa.example.com:80"},
       StepStatus::Pass, std::nullopt, kReachedTsa + kDeferred},
      {"http on 443", TsaDirect{"http://tsa.example.com:443/"}, std::nullopt, std::nullopt,
       {"TCP tsa.example.com:443"}, StepStatus::Pass, std::nullopt, kReachedTsa + kDeferred},
      {"port 8080", TsaDirect{"https://tsa.example.com:8080/"}, std::nullopt, std::nullopt, {}, StepStatus::Pass,
       std::nullopt, kNotTriedTsa + kDeferred},
      {"address literal", TsaDirect{"http://203.0.113.5/"}, std::nullopt, std::nullopt, {}, StepStatus::Pass,
       std::nullopt, kNotTriedTsa + kDeferred},
      {"private name", TsaDirect{"https://tsa.example.com/"}, std::nullopt, blocked,
       {"HEAD https://tsa.example.com/"}, StepStatus::Pass, std::nullopt, kNotTriedTsa + kDeferred},
      {"garbage", TsaDirect{"https://tsa.example.com/"}, std::nullopt, garbage, {"HEAD https://tsa.example.com/"},
       StepStatus::Fail, RemedyCode::TsaErisilemiyor, "Zaman damgası sunucusuna ulaşılamıyor: tsa.example.com."},
  };
  for (const Case& c : cases) {
    // A fresh environment and run for each case, so neither calls nor rows leak into the next one.
    Env env;
    env.recording.tsa_error = c.error;
    CheckRun run;
    if (c.api_row) {
      StepOutcome api = *c.api_row == StepStatus::Pass
                            ? outcome_pass(CheckItemId::DravikApi, "x")
                            : outcome_fail(CheckItemId::DravikApi, RemedyCode::SunucuYanitVermiyor, "x");
      // The row has to be in the run before the body is called, because the proxy cases read it
      // from there.
      upsert_row(run, api);
    }
    const auto row = body(env, targets(c.tsa), run, true);
    EXPECT_EQ(env.recording.tsa_calls(), c.tsa_calls) << c.name;
    // If the total equals the timestamp calls, then nothing else was recorded, not even a name
    // lookup.
    EXPECT_EQ(env.recording.call_count(), c.tsa_calls.size()) << c.name << ": deferred mode probes no revocation host";
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.remedy, c.remedy) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    // Holds for the failed timestamp cases too: the revocation half is still marked as pending.
    EXPECT_EQ(run.revocation_probe.deferred, true) << c.name;
    if (c.status == StepStatus::Pass) {
      // With revocation still pending, a passing row has no technical text to show yet.
      EXPECT_FALSE(row.raw) << c.name;
    }
  }
}

TEST(TimestampStep, ImmediateModeWithoutACardProbesTheFallbackList) {
  Env env;
  // Two names from the built-in list of 14, which is used because the run holds no certificate
  // hosts.
  env.recording.silent_hosts = {"ocsp.e-guven.com", "crl.e-tugra.com"};
  CheckRun run;
  const auto row = body(env, targets(TsaDravikProxy{}), run, false);
  // A warning and not a failure: these are general addresses, and the user's own certificate may
  // name a server that answers. Compare the table below, where unreachable certificate hosts fail
  // the row.
  EXPECT_EQ(row.status, StepStatus::Warn);
  EXPECT_EQ(row.remedy, RemedyCode::IptalSunucusuErisilemiyor);
  // Only the start is compared, which leaves whatever follows this text open.
  EXPECT_TRUE(row.detail.starts_with("2/14 iptal sunucusuna ulaşılamıyor. Sizin sertifikanızın sunucusu farklı "
                                     "olabilir; kart takılıyken yeniden deneyin."))
      << row.detail;
  ASSERT_TRUE(row.raw);
  EXPECT_TRUE(row.raw->starts_with("iptal: yedek liste 2/14 ulaşılamadı [")) << *row.raw;
  EXPECT_NE(row.raw->find("ocsp.e-guven.com"), std::string::npos);
  // Immediate mode has done the revocation half, so there is nothing left for a later refresh.
  EXPECT_FALSE(run.revocation_probe.deferred);

  // The same call with every host answering: 0 of 14 unreachable turns the warning into a pass,
  // and the technical text still reports the counts.
  Env quiet;
  CheckRun run2;
  const auto pass = body(quiet, targets(TsaDravikProxy{}), run2, false);
  EXPECT_EQ(pass.status, StepStatus::Pass);
  EXPECT_EQ(pass.detail, kReachedTsa + kRevocationReached);
  EXPECT_EQ(pass.raw, "iptal: yedek liste 0/14 ulaşılamadı []; sertifika sunucuları 0/0 ulaşılamadı []");
}

// Feeds hand-made probe results straight to the summary function, so no network is involved. It
// fixes which finding wins when there are several, and the exact technical text.
TEST(SummarizeTimestampRevocation, RowTable) {
  struct Case {
    std::string name;
    real::RevocationProbe probe;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
    std::optional<std::string> raw;
  };
  real::RevocationProbe certs;
  certs.cert_probed = 2;
  // Eight hosts tried and two left out add up to the 10 in the expected "10 adresten ilk 8
  // denendi".
  real::RevocationProbe skipped;
  skipped.cert_probed = 8;
  skipped.cert_skipped = 2;
  // Three hosts that the program does not know and none probed: the row passes with an
  // explanation, and the number appears only in the technical text.
  real::RevocationProbe unknown;
  unknown.unrecognised_hosts = 3;
  real::RevocationProbe not_tried;
  not_tried.tsa_not_probed = true;
  not_tried.fallback_probed = 14;
  // Both lists have failures here. The certificate's own hosts decide the row and are named in its
  // text, while the fallback host x appears only in the technical text.
  real::RevocationProbe cert_down;
  cert_down.cert_probed = 2;
  cert_down.cert_unreachable = {"ocsp.a.com.tr", "crl.a.com.tr"};
  cert_down.fallback_unreachable = {"x"};
  cert_down.fallback_probed = 1;
  // The same failures plus a timestamp failure, which takes over the status text and the remedy;
  // the technical text stays the same, so the revocation failures can still be seen there.
  real::RevocationProbe tsa_down = cert_down;
  tsa_down.tsa_failure = "tsa.example.com";
  const std::vector<Case> cases = {
      {"two certificate hosts", certs, StepStatus::Pass, std::nullopt, kReachedTsa + kRevocationReached,
       "iptal: yedek liste 0/0 ulaşılamadı []; sertifika sunucuları 0/2 ulaşılamadı []"},
      {"ten hosts, eight tried", skipped, StepStatus::Pass, std::nullopt, kReachedTsa + kRevocationReached,
       "iptal: yedek liste 0/0 ulaşılamadı []; sertifika sunucuları 0/8 ulaşılamadı []; 10 adresten ilk 8 denendi"},
      {"unrecognised only", unknown, StepStatus::Pass, std::nullopt,
       kReachedTsa +
           " Sertifikanızdaki iptal sunucusu adresi uygulamanın bildiği adresler arasında değil; bu yüzden bağlantı "
           "denenmedi. Bu bir hata olmayabilir.",
       "iptal: yedek liste 0/0 ulaşılamadı []; sertifika sunucuları 0/0 ulaşılamadı []; tanınmayan iptal sunucusu, "
       "yoklanmadı (3)"},
      {"not tried", not_tried, StepStatus::Pass, std::nullopt, kNotTriedTsa + kRevocationReached,
       "iptal: yedek liste 0/14 ulaşılamadı []; sertifika sunucuları 0/0 ulaşılamadı []; zaman damgası sunucusu: "
       "yoklanmadı"},
      {"certificate hosts down", cert_down, StepStatus::Fail, RemedyCode::IptalSunucusuErisilemiyor,
       "Sertifikanızın iptal (OCSP/CRL) sunucusuna ulaşılamıyor: ocsp.a.com.tr, crl.a.com.tr.",
       "iptal: yedek liste 1/1 ulaşılamadı [x]; sertifika sunucuları 2/2 ulaşılamadı [ocsp.a.com.tr, crl.a.com.tr]"},
      {"timestamp hides the rest", tsa_down, StepStatus::Fail, RemedyCode::TsaErisilemiyor,
       "Zaman damgası sunucusuna ulaşılamıyor: tsa.example.com.",
       "iptal: yedek liste 1/1 ulaşılamadı [x]; sertifika sunucuları 2/2 ulaşılamadı [ocsp.a.com.tr, crl.a.com.tr]"},
  };
  for (const Case& c : cases) {
    const auto row = summarize_timestamp_revocation(c.probe);
    EXPECT_EQ(row.id, CheckItemId::TimestampRevocation) << c.name;
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.remedy, c.remedy) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    EXPECT_EQ(row.raw, c.raw) << c.name;
    // The summary measures no time; the row leaves here with zero.
    EXPECT_EQ(row.elapsed_ms, 0u);
  }
}

// Through the engine: a deferred first row, then the refresh after the certificate step; an equal
// refresh sends nothing more.
TEST(TimestampStep, RefreshAfterTheCertificateStep) {
  Env env;
  // The proxy target needs no timestamp probe, and no API row exists in this run, so that half
  // passes and only the revocation half changes between the rows.
  CheckTargets t = targets(TsaDravikProxy{});
  std::vector<StepOutcome> sent;
  // The timestamp step is requested together with the certificate step, which is what makes its
  // first row a deferred one.
  const CheckRun run = run_checks(t, env, {CheckItemId::TimestampRevocation, CheckItemId::DriverLoads,
                                           CheckItemId::CertReadable},
                                  std::nullopt, [&](const StepOutcome& r) { sent.push_back(r); }, real_step_bodies());
  std::vector<StepOutcome> stamps;
  for (const auto& r : sent) {
    if (r.id == CheckItemId::TimestampRevocation) stamps.push_back(r);
  }
  // Exactly two rows: the deferred one and its refresh. This is a fatal check because the lines
  // below index into the list.
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[0].detail, kReachedTsa + kDeferred);
  EXPECT_FALSE(stamps[0].raw);
  EXPECT_EQ(stamps[1].detail, kReachedTsa + kRevocationReached);
  // The 0/0 shows that this run had no certificate hosts to probe, so the fallback list of 14 was
  // used.
  EXPECT_EQ(stamps[1].raw, "iptal: yedek liste 0/14 ulaşılamadı []; sertifika sunucuları 0/0 ulaşılamadı []");
  // The refresh keeps the time of the first row and does not report a time of its own.
  EXPECT_EQ(stamps[1].elapsed_ms, stamps[0].elapsed_ms);
  EXPECT_FALSE(run.revocation_probe.deferred);

  // A re-run of the certificate step keeps the timestamp row from the earlier run; the refresh's row
  // does not carry fromPreviousRun, so it replaces the kept row and is sent once.
  sent.clear();
  // The earlier run goes in as the previous result, and only the certificate step is requested
  // this time.
  const CheckRun again = run_checks(t, env, {CheckItemId::CertReadable}, run,
                                    [&](const StepOutcome& r) { sent.push_back(r); }, real_step_bodies());
  std::size_t stamp_rows = 0;
  // Rows of the certificate step are sent as well, so only those with the timestamp id are
  // counted.
  for (const auto& r : sent) stamp_rows += r.id == CheckItemId::TimestampRevocation ? 1 : 0;
  EXPECT_EQ(stamp_rows, 1u);
  // The row in the final result is the refreshed one, not the copy kept from the earlier run.
  EXPECT_FALSE(find_row(again, CheckItemId::TimestampRevocation)->from_previous_run);

}

}  // namespace
}  // namespace dravik_sistem_kontrol::engine
