// Whole system-check runs through the run body with real peers: the product's names and the revocation
// servers resolved to loopback HTTPS and HTTP servers, a private pcscd with a virtual reader and card, and
// SoftHSM2 approved as the card software, listed by the built program's children. The fake host records
// the events the system-check window would get.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child/child_program_locator.h"
#include "commands/system_check_run.h"
#include "engine/step_id.h"
#include "reader/reader_status.h"
#include "real/host_facts.h"
#include "real/real_env.h"
#include "run/state.h"
#include "revocation/known_ca.h"
#include "support/card_rig.h"
#include "support/private_pcscd.h"
#include "support/probe_rig.h"
#include "support/probe_server.h"
#include "support/run_process.h"
#include "support/shell_rig.h"
#include "support/virtual_card.h"
#include "pkcs11/autoload.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace sk = dravik_sistem_kontrol;
namespace cmd = dravik_zozo_derez::commands;
namespace ts = dravik_zozo_derez::testsupport;
using sk::engine::CheckItemId;
using sk::engine::StepStatus;
using Value = dravik_qes_core::json::Value;

constexpr const char* kTsaName = "zd.eshs-ornek.com.tr";
constexpr const char* kBrokenTsaName = "bozuk-zd.eshs-ornek.com.tr";

const std::string kReachedTsa =
    "Zaman damgası sunucusu adresinden yanıt alındı. Bu yalnız bir bağlantı denemesidir; zaman damgası alınmadı.";
const std::string kRevocationReached =
    " İptal sunucusu adresinden yanıt alındı. Bu yalnız bir bağlantı denemesidir; iptal sorgusu yapılmadı ve "
    "sertifikanızın iptal durumu bu ekranda denetlenmedi.";

std::string host_of(const std::string& url) {
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

std::string path_of(const std::string& url) {
  const auto start = url.find("://") + 3;
  return url.substr(url.find('/', start));
}

class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/sbin/pcscd")) GTEST_SKIP() << "pcscd is not installed";
    if (!fs::exists("/usr/lib/softhsm/libsofthsm2.so")) GTEST_SKIP() << "SoftHSM2 is not installed";
    // Read once: the first test of the process takes the preload away from the environment below.
    static const std::string problem = probe_test::HostsFile::preload_problem();
    ASSERT_TRUE(problem.empty()) << problem;
    // The wrapper is loaded in this process; the tools and children started here must not get the
    // sanitizer runtime preloaded (a tool built without it would report its leaks and fail).
    ::unsetenv("LD_PRELOAD");
    card = std::make_unique<ts::CardRig>();
    rig = std::make_unique<dravik_test::ShellRig>();
    std::uint64_t id = 1;
    for (const char* e : {"system-check-started", "system-check-result", "system-check-done"}) {
      rig->events.listen(cmd::kSystemCheckWindow, e, id++);
    }
  }
  void TearDown() override {
    ::unsetenv("PCSCLITE_CSOCK_NAME");
    EXPECT_TRUE(probe_test::lookups_settled());
  }

  // The product's web, API and update names and the timestamp server on one HTTPS server, the fallback
  // revocation servers on one HTTP server; `broken_tsa` answers garbage at its own address.
  void start_peers(const sk::engine::CheckTargets& t) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::vector<std::string> names = {t.web_domain, host_of(t.health_url), host_of(t.update_url), kTsaName,
                                            kBrokenTsaName};
    https = std::make_unique<probe_test::ProbeServer>("127.0.0.1", 0,
                                                      probe_test::issue_server(ca, names, now - 3600, now + 86400));
    broken = std::make_unique<probe_test::ProbeServer>("127.0.0.2", https->port(),
                                                       probe_test::issue_server(ca, names, now - 3600, now + 86400));
    http = std::make_unique<probe_test::ProbeServer>("127.0.0.1", 0);
    using probe_test::ScriptedReply;
    https->script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {{"Content-Type", "text/html"}}, "web"});
    https->script("/health", ScriptedReply{ScriptedReply::Mode::Answer, 200,
                                           {{"Content-Type", "application/json"}}, "{\"ok\":true}"});
    https->script(path_of(t.update_url), ScriptedReply{ScriptedReply::Mode::Answer, 204, {}, ""});
    broken->script("/", ScriptedReply{ScriptedReply::Mode::Garbage, 200, {}, ""});
    http->script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
    for (const auto& n : names) probe_test::HostsFile::instance().map(n, {"127.0.0.1"});
    probe_test::HostsFile::instance().map(kBrokenTsaName, {"127.0.0.2"});
    for (auto host : sk::revocation::kFallbackRevocationHosts) {
      probe_test::HostsFile::instance().map(std::string(host), {"127.0.0.1"});
    }
    fence = probe_test::loopback_fence({{443, https->port()}, {80, http->port()}}, ca.ca_pem);
  }

  // A private pcscd with two virtual readers, the second holding a card when `with_card`, as the reader
  // child sees it.
  void start_readers(bool with_card) {
    vpcd_ports = std::make_unique<ts::VpcdPorts>();
    const int port = vpcd_ports->first();
    pcscd = std::make_unique<ts::PrivatePcscd>(card->home().path() / "pcsc", port);
    ASSERT_TRUE(pcscd->started());
    ::setenv("PCSCLITE_CSOCK_NAME", pcscd->socket_path().c_str(), 1);
    if (with_card) virtual_card = std::make_unique<ts::VirtualCard>(port + 1);
    // The daemon loads its driver and sees the card after a while: ask until it does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    sk::real::ReaderStatus s;
    do {
      s = pcsc_env()->reader_status();
      if (s.readers.size() == 2 && s.readers[1].card_present == with_card) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    FAIL() << "the virtual readers never showed as asked: " << s.message;
  }

  std::unique_ptr<sk::reader::ChildPcscEnv> pcsc_env() const {
    // A generous limit: a sanitizer build of the program may take longer than 5 s to start on a loaded
    // machine, and these tests judge the rows, not the time.
    return std::make_unique<sk::reader::ChildPcscEnv>(
        dravik_qes_core::child::fixed_program(ts::desktop_binary()),
        (card->home().path() / "sockets.target.wants" / "pcscd.socket").string(), std::chrono::seconds(60));
  }

  cmd::CheckEnvFactory factory() {
    return [this]() -> std::unique_ptr<sk::real::CheckEnv> {
      return std::make_unique<sk::real::RealCheckEnv>(probe_test::make_net(fence), pcsc_env(),
                                                      sk::real::RealWorkerEnv(worker.sender()),
                                                      sk::real::current_host_facts());
    };
  }

  std::vector<Value> events(const std::string& name) const {
    std::vector<Value> out;
    for (auto& m : rig->host.messages(cmd::kSystemCheckWindow, "event")) {
      if (m["event"] == name) out.push_back(m["payload"]);
    }
    return out;
  }

  // The SoftHSM2 token with one signing certificate, approved in the settings.
  void approved_card() {
    card->add_cert("imza", "/C=TR/O=Deneme ESHS/CN=Deneme ESHS", "/C=TR/CN=Deneme Kisi",
                   "keyUsage=critical,nonRepudiation", "a1");
    card->approve(card->softhsm());
  }

  std::unique_ptr<ts::CardRig> card;
  std::unique_ptr<dravik_test::ShellRig> rig;
  probe_test::ProbeCa ca = probe_test::make_probe_ca();
  std::unique_ptr<probe_test::ProbeServer> https;
  std::unique_ptr<probe_test::ProbeServer> broken;
  std::unique_ptr<probe_test::ProbeServer> http;
  sk::real::net::ProbeFence fence;
  std::unique_ptr<ts::VpcdPorts> vpcd_ports;  // held while the daemon runs, so declared before it
  std::unique_ptr<ts::PrivatePcscd> pcscd;
  std::unique_ptr<ts::VirtualCard> virtual_card;
  dravik_qes_core::worker::TokenWorker worker{dravik_qes_core::worker::TokenWorkerConfig{
      [] { return dravik_qes_core::pkcs11::module_autoload_candidates(); },
      dravik_qes_core::child::fixed_program(ts::desktop_binary()), dravik_qes_core::child::sealrunner_locator()}};
};

TEST_F(WholeRun, VirtualCardWithSoftHsmAndEveryPeerAnswering) {
  const auto targets = cmd::check_targets(*rig->app, sk::engine::TsaDirect{std::string("https://") + kTsaName + "/ts"});
  start_peers(targets);
  approved_card();
  start_readers(true);
  if (HasFatalFailure()) return;

  auto run = cmd::system_check_run_body(*rig->app, targets.tsa, std::nullopt, factory());
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->rows.size(), 11u);
  for (const auto& row : run->rows) {
    EXPECT_EQ(row.status, StepStatus::Pass) << sk::engine::check_item_json_name(row.id) << ": " << row.detail
                                            << " / " << row.raw.value_or("");
    EXPECT_FALSE(row.remedy) << sk::engine::check_item_json_name(row.id);
    EXPECT_EQ(row.tone.has_value(), row.id == CheckItemId::TimestampRevocation)
        << sk::engine::check_item_json_name(row.id);
  }
  const auto& stamp = run->rows[2];
  EXPECT_EQ(stamp.tone, std::optional<std::string>("info"));
  EXPECT_EQ(stamp.detail, kReachedTsa + kRevocationReached);
  EXPECT_EQ(stamp.raw, "iptal: yedek liste 0/14 ulaşılamadı []; sertifika sunucuları 0/0 ulaşılamadı []");
  EXPECT_EQ(run->rows[4].detail, "2 okuyucu görünüyor, kart takılı.");
  EXPECT_EQ(run->rows[5].detail, "1 kart yazılımı bulundu: elle seçilen kart yazılımı.");
  EXPECT_EQ(run->rows[7].detail, "1/1 kart yazılımı çalışıyor.");
  EXPECT_EQ(run->rows[8].raw, "zozo sertifikası: 1");
  EXPECT_EQ(run->rows[10].detail, "Uygulamanız güncel.");

  // The timestamp server got one HEAD of its root and nothing else.
  std::vector<std::string> to_tsa;
  for (const auto& r : https->log()) {
    if (r.host.starts_with(kTsaName)) to_tsa.push_back(r.method + " " + r.path);
  }
  EXPECT_EQ(to_tsa, std::vector<std::string>{"HEAD /"});

  // Events: the eleven ids, a row each (the timestamp row twice: deferred, then with the revocation
  // servers), and the finished run.
  const auto started = events("system-check-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["ids"].size(), 11u);
  const auto results = events("system-check-result");
  ASSERT_EQ(results.size(), 12u);
  EXPECT_EQ(results.back()["view"]["tone"], "info");
  EXPECT_EQ(results.back()["view"]["id"], "timestamp_revocation");
  const auto done = events("system-check-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], cmd::check_rows_value(*run));
}

TEST_F(WholeRun, TimestampServerAnsweringGarbage) {
  const auto targets =
      cmd::check_targets(*rig->app, sk::engine::TsaDirect{std::string("https://") + kBrokenTsaName + "/"});
  start_peers(targets);
  approved_card();
  start_readers(true);
  if (HasFatalFailure()) return;

  auto run = cmd::system_check_run_body(*rig->app, targets.tsa, std::nullopt, factory());
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->rows.size(), 11u);
  const auto& stamp = run->rows[2];
  EXPECT_EQ(stamp.status, StepStatus::Fail);
  ASSERT_TRUE(stamp.remedy);
  EXPECT_EQ(stamp.remedy->code, "TSA_ERISILEMIYOR");
  EXPECT_EQ(stamp.detail, std::string("Zaman damgası sunucusuna ulaşılamıyor: ") + kBrokenTsaName + ".");
  EXPECT_FALSE(stamp.tone);
  // The revocation servers were still tried after the certificate step, and every other row passed.
  EXPECT_EQ(stamp.raw, "iptal: yedek liste 0/14 ulaşılamadı []; sertifika sunucuları 0/0 ulaşılamadı []");
  for (const auto& row : run->rows) {
    if (row.id == CheckItemId::TimestampRevocation) continue;
    EXPECT_EQ(row.status, StepStatus::Pass) << sk::engine::check_item_json_name(row.id) << ": " << row.detail;
  }
  EXPECT_EQ(broken->log().size(), 1u);

  const auto results = events("system-check-result");
  std::vector<Value> stamps;
  for (const auto& r : results) {
    if (r["view"]["id"] == "timestamp_revocation") stamps.push_back(r["view"]);
  }
  ASSERT_FALSE(stamps.empty());
  for (const auto& s : stamps) {
    EXPECT_EQ(s["status"], "fail");
    EXPECT_EQ(s["remedy"]["code"], "TSA_ERISILEMIYOR");
  }
  EXPECT_EQ(stamps.back(), cmd::check_rows_value(*run)["rows"][2]);
}

// A certificate that has ended, from an issuer whose organisation holds an 11-digit number and an e-mail
// address: the row shown and the text report carry neither, only their masks.
TEST_F(WholeRun, AnIssuersNumberAndAddressAreMaskedInTheRowAndTheReport) {
  const auto targets = cmd::check_targets(*rig->app, sk::engine::TsaDirect{std::string("https://") + kTsaName + "/ts"});
  start_peers(targets);
  card->add_cert("biten", "/C=TR/O=Kurum 12345678901 ali@ornek.com.tr/CN=Kurum ESHS", "/C=TR/CN=Deneme Kisi",
                 "keyUsage=critical,nonRepudiation", "b1", -1);
  card->approve(card->softhsm());
  start_readers(true);
  if (HasFatalFailure()) return;

  auto run = cmd::system_check_run_body(*rig->app, targets.tsa, std::nullopt, factory());
  ASSERT_TRUE(run) << run.error();
  std::string shown;
  for (const auto& row : run->rows) {
    if (row.id != CheckItemId::CertValidity) continue;
    EXPECT_EQ(row.status, StepStatus::Fail) << row.detail;
    shown = row.detail;
  }
  EXPECT_NE(shown.find("Kurum *********** <e-posta> sertifikasının süresi"), std::string::npos) << shown;
  auto state = rig->app->state.get<sk::run::SystemCheckState>();
  ASSERT_TRUE(state);
  const auto report = sk::run::last_run_report_text(*state);
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("Kurum *********** <e-posta> sertifikasının süresi"), std::string::npos) << *report;
  for (const std::string& text : {shown, *report}) {
    EXPECT_EQ(text.find("12345678901"), std::string::npos) << text;
    EXPECT_EQ(text.find("ali@ornek.com.tr"), std::string::npos) << text;
  }
  // The events carry the masked view too.
  bool seen = false;
  for (const auto& r : events("system-check-result")) {
    if (r["view"]["id"] != "cert_validity") continue;
    seen = true;
    EXPECT_EQ(r["view"]["detail"], shown);
  }
  EXPECT_TRUE(seen);
}

// OpenSC approved over an empty reader: the module loads, finds no token, and the certificate step says
// that no card is inserted; pkcs11-tool sees the same empty slots.
TEST_F(WholeRun, ApprovedOpenScWithAnEmptyReader) {
  const fs::path opensc = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
  if (!fs::exists(opensc)) GTEST_SKIP() << "OpenSC is not installed";
  start_readers(false);
  if (HasFatalFailure()) return;
  const auto listed = card->tool({"/usr/bin/pkcs11-tool", "--module", opensc.string(), "-L"});
  EXPECT_NE(listed.out.find("(empty)"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("token label"), std::string::npos) << listed.out;

  card->approve(fs::canonical(opensc).string());
  // The listing child of a sanitizer build with OpenSC may pass the program's own 12 s limit on a loaded
  // machine (its row then says "yüklendi, zaman aşımı"): ask again until the listing has finished.
  sk::engine::CheckRun run;
  const sk::engine::StepOutcome* loads = nullptr;
  for (int attempt = 0; attempt < 5; ++attempt) {
    run = card->run_card_steps();
    loads = sk::engine::find_row(run, CheckItemId::DriverLoads);
    if (loads == nullptr || loads->raw.value_or("").find("zaman aşımı") == std::string::npos) break;
  }
  ASSERT_TRUE(loads);
  EXPECT_EQ(loads->status, StepStatus::Pass);
  EXPECT_EQ(loads->raw, "elle seçilen kart yazılımı (.so): yüklendi, kart yok");
  const auto* readable = sk::engine::find_row(run, CheckItemId::CertReadable);
  ASSERT_TRUE(readable);
  EXPECT_EQ(readable->status, StepStatus::Fail);
  EXPECT_EQ(readable->remedy, sk::engine::RemedyCode::KartTakiliDegil);
  EXPECT_EQ(readable->detail, "Kart yazılımı çalışıyor ama takılı kart ya da USB token görünmüyor.");
}

}  // namespace
