// The internet, dravik_api and update rows against loopback HTTPS peers with a fixed clock: every row
// with its exact detail, remedy and raw text.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/net_steps.h"
#include "kit/loopback_tls.h"
#include "support/probe_rig.h"
#include "support/probe_server.h"

// POSIX leaves it to the program to declare this variable. SServer passes it on, so openssl runs
// with the test's own environment.
extern char** environ;

namespace {

using namespace probe_test;
using namespace dravik_sistem_kontrol::engine;
using dravik_sistem_kontrol::real::ClockEnv;
using dravik_sistem_kontrol::real::HttpReply;
using dravik_sistem_kontrol::real::NetError;
using dravik_sistem_kontrol::real::UtcTime;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1780315200;  // 2026-06-01 12:00:00 UTC

// Stands in for the computer's clock in the skew check only. The certificates are dated from the
// real time, in the fixture's now, so the two times must not be mixed up.
class FixedClock final : public ClockEnv {
 public:
  UtcTime now_utc() const override { return UtcTime(std::chrono::seconds(kNow)); }
  std::string platform_label() const override { return "linux (x86_64)"; }
  std::optional<std::uint32_t> macos_major_version() const override { return std::nullopt; }
};

// Writes the HTTP date form in UTC; kNow gives "Mon, 01 Jun 2026 12:00:00 GMT". The day and month
// names follow the C locale, so the test program must not switch to another one.
std::string imf(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The production-style addresses stay as they are in the expected texts; the tests map the names
// to loopback and port 443 to a test server's port.
CheckTargets targets() {
  CheckTargets t;
  t.version = "1.0.0";
  t.web_domain = "dravik.com";
  t.web_root = "https://dravik.com/";
  t.health_url = "https://api.dravik.com/health";
  t.update_url = "https://guncelleme.dravik.com/surum/linux/x86_64/1.0.0";
  t.port = 443;
  return t;
}

// Used twice: SetUp maps these names to loopback, and the test certificates are issued for them. A
// host added to targets() must be added here too.
const std::vector<std::string> kNames = {"dravik.com", "api.dravik.com", "guncelleme.dravik.com"};

struct Want {
  StepStatus status;
  std::optional<RemedyCode> remedy;
  std::string detail;
  std::string raw;
};

// Uses EXPECT throughout, so one run shows every field that differs. A row without any raw text
// fails as well, because the optional itself is compared.
void expect_row(const StepOutcome& row, CheckItemId id, const Want& want, const std::string& label) {
  EXPECT_EQ(row.id, id) << label;
  EXPECT_EQ(row.status, want.status) << label;
  EXPECT_EQ(row.remedy, want.remedy) << label;
  EXPECT_EQ(row.detail, want.detail) << label;
  EXPECT_EQ(row.raw, std::optional<std::string>(want.raw)) << label;
}

class NetSteps : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, as the mapped names could not be
  // relied on without the preload.
  void SetUp() override {
    const std::string problem = HostsFile::preload_problem();
    ASSERT_TRUE(problem.empty()) << problem;
    for (const auto& n : kNames) HostsFile::instance().map(n, {"127.0.0.1"});
  }
  // Runs after a failed test body too, so a lookup left behind is reported by the test that
  // started it.
  void TearDown() override { EXPECT_TRUE(lookups_settled()); }
  // gtest builds a new fixture for each test, so each test has its own CA and no certificate
  // carries over.
  ProbeCa ca = make_probe_ca();
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
};

// Follows the row from an unresolved name, through a refused address and failed connects, to a
// successful one.
TEST_F(NetSteps, InternetRows) {
  ProbeServer fifth("127.0.0.5");
  ProbeServer sixth("127.0.0.6", fifth.port());
  auto net = make_net(loopback_fence({{443, fifth.port()}}, ca.ca_pem));
  const std::string unresolved = "dravik.com adresi çözümlenemedi. İnternet bağlantınızı kontrol edin.";
  const std::string blocked = "dravik.com adresi bulundu ama bağlantı kurulamadı. Ağınız bağlantıyı engelliyor olabilir.";
  struct Case {
    std::vector<std::string> addresses;
    Want want;
  };
  const std::vector<Case> cases = {
      {{}, {StepStatus::Fail, RemedyCode::InternetYok, unresolved, "dravik.com → dns"}},
      {{"10.0.0.5"}, {StepStatus::Fail, RemedyCode::InternetYok, unresolved, "dravik.com → engellendi"}},
      {{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"},
       {StepStatus::Fail, RemedyCode::AgEngeli, blocked, "127.0.0.4:443 → bağlantı"}},
      {{"127.0.0.2"}, {StepStatus::Fail, RemedyCode::AgEngeli, blocked, "127.0.0.2:443 → bağlantı"}},
      {{"127.0.0.2", "127.0.0.6"},
       {StepStatus::Pass, std::nullopt, "İnternete ve dravik.com'a ulaşılabiliyor.", "127.0.0.6:443 bağlandı"}},
  };
  for (const auto& c : cases) {
    HostsFile::instance().map("dravik.com", c.addresses);
    expect_row(internet_step(targets(), *net), CheckItemId::Internet, c.want, c.want.raw);
  }
  // The fourth address of the long list was never tried, and the sixth server was reached only by
  // the passing case.
  EXPECT_EQ(fifth.settled_connections(), 0u);
  EXPECT_EQ(sixth.settled_connections(), 1u);
}

TEST_F(NetSteps, DravikApiRows) {
  // The certificate is valid from an hour ago until tomorrow, so TLS succeeds and only the
  // scripted replies decide the rows.
  ProbeServer server("127.0.0.1", 0, issue_server(ca, kNames, now - 3600, now + 86400));
  auto net = make_net(loopback_fence({{443, server.port()}}, ca.ca_pem));
  auto answer = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return ScriptedReply{ScriptedReply::Mode::Answer, status, std::move(headers), "gövde"};
  };
  // A positive skew puts the server's Date behind kNow, so the computer's clock looks fast; a
  // negative one makes it look slow. Without a value no Date is scripted.
  auto json = [&](std::optional<std::int64_t> skew) {
    std::vector<std::pair<std::string, std::string>> h = {{"Content-Type", "application/json; charset=utf-8"}};
    if (skew) h.emplace_back("Date", imf(kNow - *skew));
    return answer(200, h);
  };
  const std::string both = "https://dravik.com/ → HTTP 200; https://api.dravik.com/health → HTTP 200";
  const std::string pass = "dravik.com ve dravik.com hizmetleri yanıt veriyor.";
  const std::string redirect =
      "Ağınız bağlantıyı başka bir sayfaya yönlendiriyor (giriş sayfası ya da proxy). Tarayıcıda bir sayfa açıp "
      "ağın giriş adımını tamamlayın.";
  // The text gives whole minutes, rounded down and without a sign: 301 s reads as 5 and -600 s as
  // 10.
  auto skewed = [](int minutes) {
    return "Bilgisayarınızın saati dravik.com saatinden " + std::to_string(minutes) + " dakika farklı.";
  };
  struct Case {
    std::string label;
    ScriptedReply web;
    ScriptedReply api;
    Want want;
  };
  // A skew of 300 s still passes and 301 s warns. The API's missing Date is replaced by the web
  // page's. The RFC 850 date is an hour off and would warn if it were read, so its pass shows that
  // it is ignored. When both replies are bad, a 5xx outranks other codes, so 404 and 500 report
  // the API's 500, while 404 and 403 report the web page's 404. A redirect or a reply that is not
  // JSON from the API counts as a captive network, even with status 200.
  const std::vector<Case> cases = {
      {"no date", answer(200), json(std::nullopt), {StepStatus::Pass, std::nullopt, pass, both}},
      {"4 min", answer(200), json(240), {StepStatus::Pass, std::nullopt, pass, both}},
      {"6 min", answer(200), json(360), {StepStatus::Warn, RemedyCode::SistemSaati, skewed(6), both}},
      {"300 s", answer(200), json(300), {StepStatus::Pass, std::nullopt, pass, both}},
      {"301 s", answer(200), json(301), {StepStatus::Warn, RemedyCode::SistemSaati, skewed(5), both}},
      {"10 min behind", answer(200), json(-600), {StepStatus::Warn, RemedyCode::SistemSaati, skewed(10), both}},
      {"web date when the API has none", answer(200, {{"Date", imf(kNow - 420)}}), json(std::nullopt),
       {StepStatus::Warn, RemedyCode::SistemSaati, skewed(7), both}},
      {"RFC 850 ignored", answer(200),
       answer(200, {{"Content-Type", "application/json"}, {"Date", "Monday, 01-Jun-26 11:00:00 GMT"}}),
       {StepStatus::Pass, std::nullopt, pass, both}},
      {"api html", answer(200), answer(200, {{"Content-Type", "text/html"}}),
       {StepStatus::Fail, RemedyCode::AgEngeli, redirect, "https://api.dravik.com/health → HTTP 200 Some(\"text/html\")"}},
      {"api without type", answer(200), answer(200),
       {StepStatus::Fail, RemedyCode::AgEngeli, redirect, "https://api.dravik.com/health → HTTP 200 None"}},
      {"api redirect handed back", answer(302), answer(302),
       {StepStatus::Fail, RemedyCode::AgEngeli, redirect, "https://api.dravik.com/health → HTTP 302 (yönlendirme)"}},
      {"503 and 401", answer(503), answer(401),
       {StepStatus::Fail, RemedyCode::SunucuYanitVermiyor, "dravik.com şu anda yanıt vermiyor (HTTP 503).",
        "https://dravik.com/ → HTTP 503"}},
      {"404 and 403", answer(404), answer(403),
       {StepStatus::Warn, RemedyCode::SunucuYanitVermiyor, "dravik.com beklenmeyen bir yanıt verdi (HTTP 404).",
        "https://dravik.com/ → HTTP 404"}},
      {"404 and 500", answer(404), answer(500),
       {StepStatus::Fail, RemedyCode::SunucuYanitVermiyor, "dravik.com şu anda yanıt vermiyor (HTTP 500).",
        "https://api.dravik.com/health → HTTP 500"}},
      {"200 and 403", answer(200), answer(403),
       {StepStatus::Warn, RemedyCode::AgEngeli, "dravik.com bağlantısı ağınızda engellenmiş olabilir (HTTP 403).",
        "https://api.dravik.com/health → HTTP 403"}},
      {"api silent", answer(200), ScriptedReply{ScriptedReply::Mode::Silence},
       {StepStatus::Fail, RemedyCode::AgEngeli, "dravik.com'a ulaşılamadı.",
        "https://api.dravik.com/health → zaman aşımı"}},
  };
  for (const auto& c : cases) {
    // Both paths are scripted anew for each case, so no case depends on the reply left by the one
    // before.
    server.script("/", c.web);
    server.script("/health", c.api);
    expect_row(dravik_api_step(targets(), *net, FixedClock()), CheckItemId::DravikApi, c.want, c.label);
  }
}

TEST_F(NetSteps, UpdateRows) {
  ProbeServer server("127.0.0.1", 0, issue_server(ca, kNames, now - 3600, now + 86400));
  auto net = make_net(loopback_fence({{443, server.port()}}, ca.ca_pem));
  const std::string url = targets().update_url;
  // Must equal the path part of targets().update_url, version included, since the server is
  // scripted by path.
  const std::string path = "/surum/linux/x86_64/1.0.0";
  struct Case {
    ScriptedReply reply;
    Want want;
  };
  // Only 204 means up to date, while 200 means a newer version. A 404 is a warning because the
  // server did answer; silence is a failure and lasts until the client's own time limit.
  const std::vector<Case> cases = {
      {{ScriptedReply::Mode::Answer, 204, {}, ""}, {StepStatus::Pass, std::nullopt, "Uygulamanız güncel.", url + " → HTTP 204"}},
      {{ScriptedReply::Mode::Answer, 200, {}, "{}"},
       {StepStatus::Warn, RemedyCode::GuncellemeVar, "Yeni bir sürüm yayında.", url + " → HTTP 200"}},
      {{ScriptedReply::Mode::Answer, 404, {}, ""},
       {StepStatus::Warn, RemedyCode::GuncellemeSunucusuErisilemiyor,
        "Güncelleme sunucusu şu an yanıt vermiyor (HTTP 404).", url + " → HTTP 404"}},
      {{ScriptedReply::Mode::Silence},
       {StepStatus::Fail, RemedyCode::GuncellemeSunucusuErisilemiyor, "Güncelleme sunucusuna ulaşılamadı.",
        url + " → zaman aşımı"}},
  };
  for (const auto& c : cases) {
    server.script(path, c.reply);
    expect_row(update_step(targets(), *net), CheckItemId::Update, c.want, c.want.raw);
  }
}

// openssl s_server, a second TLS peer, serving one certificate until stopped.
class SServer {
 public:
  // Starts openssl and returns once it has printed its address or its output has ended. The folder
  // must already exist and must outlive the files' use by the child.
  SServer(const ServerTls& tls, const fs::path& dir) {
    dravik_test::write_pem(dir / "cert.pem", cert_pem(tls));
    dravik_test::write_pem(dir / "key.pem", key_pem(tls));
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe, which is how the chosen port gets back here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // Port 0 lets the system pick a free port. With -www the peer answers an HTTP request with a
    // page of its own. The strings behind the pointers must live until the spawn call, and the
    // list must end in a null pointer.
    const char* argv[] = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key", key.c_str(),
                          "-www", nullptr};
    // Searches PATH for openssl. The value -1 marks that there is no child for the destructor to
    // stop.
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line names the bound address: "ACCEPT 127.0.0.1:<port>".
    FILE* f = ::fdopen(out[0], "r");
    char line[256];
    // The parent has closed its own write end by now, so the loop meets end of file when openssl
    // fails to start or exits early, and does not wait forever. port_ then stays 0.
    while (f && std::fgets(line, sizeof line, f)) {
      std::string l(line);
      if (l.starts_with("ACCEPT ")) {
        port_ = static_cast<std::uint16_t>(std::stoi(l.substr(l.rfind(':') + 1)));
        break;
      }
    }
    // Kept open while the child runs, because writing to a pipe without a reader would end it with
    // SIGPIPE.
    out_ = f;
  }
  ~SServer() {
    // The test for a positive value matters: kill with -1 would signal every process this user may
    // signal. The wait after it reaps the child, so none is left as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_) std::fclose(out_);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  // Zero means that no address was read; callers check for it before they connect.
  std::uint16_t port_ = 0;
  FILE* out_ = nullptr;
};

TEST_F(NetSteps, TlsFailuresNameTheClockOrTheNetwork) {
  const std::string clock = "Güvenli bağlantı kurulamadı: bilgisayarınızın tarihi ya da saati yanlış görünüyor.";
  const std::string network = "dravik.com ile güvenli bağlantı kurulamadı. Ağınızdaki bir güvenlik yazılımı ya da "
                              "proxy bağlantıya müdahale ediyor olabilir.";
  struct Case {
    std::string label;
    ServerTls tls;
    std::optional<Want> want;  // none: the certificate is good
  };
  // Certificates outside their dates, one ended yesterday and one starting tomorrow, blame the
  // clock. A wrong name or an unknown issuer blames the network. The good case shows that the CA
  // and the mapping work, so the other failures come from the certificate alone.
  const std::vector<Case> cases = {
      {"good", issue_server(ca, kNames, now - 3600, now + 86400), std::nullopt},
      {"expired", issue_server(ca, kNames, now - 10 * 86400, now - 86400),
       Want{StepStatus::Fail, RemedyCode::SistemSaati, clock, "https://dravik.com/ → tls"}},
      {"not yet valid", issue_server(ca, kNames, now + 86400, now + 10 * 86400),
       Want{StepStatus::Fail, RemedyCode::SistemSaati, clock, "https://dravik.com/ → tls"}},
      {"wrong host", issue_server(ca, {"baska.test"}, now - 3600, now + 86400),
       Want{StepStatus::Fail, RemedyCode::AgEngeli, network, "https://dravik.com/ → tls"}},
      {"self-signed", self_signed_server(kNames),
       Want{StepStatus::Fail, RemedyCode::AgEngeli, network, "https://dravik.com/ → tls"}},
  };
  for (const auto& c : cases) {
    ProbeServer server("127.0.0.1", 0, c.tls);
    server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
    server.script("/health", ScriptedReply{ScriptedReply::Mode::Answer, 200, {{"Content-Type", "application/json"}}, ""});
    // Built inside the loop because each case starts its own server, on a port of its own.
    auto net = make_net(loopback_fence({{443, server.port()}}, ca.ca_pem));
    // Probed directly as well, since the row shows only the verdict and not the kind of error
    // behind it.
    auto reply = net->http_get("https://dravik.com/");
    const StepOutcome row = dravik_api_step(targets(), *net, FixedClock());
    if (!c.want) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // good reply.
      EXPECT_TRUE(reply.has_value()) << c.label << ": " << reply.error().text;
      EXPECT_EQ(row.status, StepStatus::Pass) << c.label;
      continue;
    }
    ASSERT_FALSE(reply.has_value()) << c.label;
    EXPECT_EQ(reply.error().kind, NetError::Kind::Tls) << c.label << ": " << reply.error().text;
    expect_row(row, CheckItemId::DravikApi, *c.want, c.label);
  }

  // The same verdict from a second TLS peer.
  const fs::path dir = fs::temp_directory_path() / ("dravik-s-server-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner block ends the peer's life, and so stops openssl, before its folder is removed.
    SServer peer(issue_server(ca, kNames, now - 10 * 86400, now - 86400), dir);
    // Tells a peer that never started apart from a wrong verdict on its certificate.
    ASSERT_NE(peer.port(), 0);
    auto net = make_net(loopback_fence({{443, peer.port()}}, ca.ca_pem));
    expect_row(dravik_api_step(targets(), *net, FixedClock()), CheckItemId::DravikApi,
               Want{StepStatus::Fail, RemedyCode::SistemSaati, clock, "https://dravik.com/ → tls"}, "s_server expired");
  }
  fs::remove_all(dir);
}

// Roots named by the environment do not count: only the fence's roots (here the production ones) do.
TEST_F(NetSteps, TrustRootsOfTheEnvironmentAreIgnored) {
  ProbeServer server("127.0.0.1", 0, issue_server(ca, kNames, now - 3600, now + 86400));
  server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
  const fs::path ca_file = fs::temp_directory_path() / ("dravik-probe-ca-" + std::to_string(::getpid()) + ".pem");
  // This is the very CA that signed the server's certificate, so a client that heeded the
  // variables would accept the connection.
  dravik_test::write_pem(ca_file, ca.ca_pem);
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
  // The fence is built without the test CA and then given the production roots, which do not know
  // it. The variables are already set when the client is made, and they are cleared before the
  // assertions, so a failure cannot leak them into later tests.
  auto fence = loopback_fence({{443, server.port()}}, "");
  fence.trust_pem = dravik_sistem_kontrol::real::net::public_web_roots();
  auto net = make_net(std::move(fence));
  auto reply = net->http_get("https://dravik.com/");
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
  fs::remove(ca_file);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, NetError::Kind::Tls) << reply.error().text;
  // Shows that the refusal came from real roots and not from an empty list, which would refuse any
  // certificate.
  EXPECT_FALSE(dravik_sistem_kontrol::real::net::public_web_roots()->empty());
}

}  // namespace
