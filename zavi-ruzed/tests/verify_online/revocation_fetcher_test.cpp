// The parent's revocation fetcher against loopback servers: under the test policy it delivers bodies byte
// for byte and maps every failure to its code; under the production rules it refuses loopback, private and
// unlisted addresses before any connection, with the log line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kit/log_capture.h"
#include "support/closed_port.h"
#include "support/revocation_host.h"
#include "verify_online/revocation_fetcher.h"

namespace {

namespace vo = dravik_zozo_derez::verify_online;
namespace ts = dravik_zozo_derez::testsupport;
using dravik_qes_core::verify::online::FetchFailure;
using namespace std::chrono_literals;

// For fetches that should finish or fail on their own; the two cases that test the time-out pass
// 200ms and 300ms instead.
constexpr auto kPlenty = 20000ms;

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Any byte value may
// occur, NUL and line breaks included, so code that treats a body as text or stops at a zero byte
// would be caught by the comparison.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Puts a name, not the loopback address, in the URL, so the fetch has to go through the policy's
// names and resolver to reach the host's port.
std::string at(const ts::RevocationHost& host, const std::string& name, const std::string& path) {
  return "http://" + name + ":" + std::to_string(host.port()) + path;
}

TEST(RevocationFetcher, OcspPostAndCrlGetDeliverTheBodyByteForByte) {
  ts::RevocationHost host;
  // Different seeds and lengths, so that two bodies swapped or cut short could not compare equal.
  const std::string answer = random_bytes(70000, 1);
  const std::string crl = random_bytes(300000, 2);
  host.answer("/ocsp", {200, answer});
  host.answer("/ca.crl", {200, crl, {}, true});
  vo::ParentRevocationFetcher fetcher(ts::loopback_fetch_policy({"ocsp.ca.test", "crl.ca.test"}));
  const std::string request = random_bytes(120, 3);

  auto got = fetcher.fetch_ocsp(at(host, "ocsp.ca.test", "/ocsp"), request, kPlenty);
  // The assertion returns from the test on failure, so the result is dereferenced below only when
  // it holds a body.
  ASSERT_TRUE(got) << static_cast<int>(got.error());
  EXPECT_EQ(*got, answer);
  auto got_crl = fetcher.fetch_crl(at(host, "crl.ca.test", "/ca.crl"), kPlenty);
  ASSERT_TRUE(got_crl) << static_cast<int>(got_crl.error());
  EXPECT_EQ(*got_crl, crl);

  const auto seen = host.seen();
  // Asserted before indexing; entry 0 is the POST and entry 1 the GET, in the order of the two
  // fetches above.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, request);
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/ocsp-request");
  EXPECT_EQ(seen[0].headers.at("accept"), "application/ocsp-response");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "dravik-zavi-ruzed");
  // The header keeps the name and port from the URL, although the connection itself goes to
  // loopback.
  EXPECT_EQ(seen[0].headers.at("host"), "ocsp.ca.test:" + std::to_string(host.port()));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_FALSE(seen[1].headers.contains("content-type"));
  EXPECT_EQ(seen[1].headers.at("user-agent"), "dravik-zavi-ruzed");
}

TEST(RevocationFetcher, AnswersThatCannotBeUsedGiveTheirCodes) {
  ts::RevocationHost host;
  host.answer("/moved", {302, "", {{"Location", "/elsewhere"}}});
  host.answer("/elsewhere", {200, "not to be fetched"});
  host.answer("/error", {500, "broken"});
  // The limit is inclusive: a body of exactly kOcspBodyLimit bytes arrives whole, and one byte
  // more gives BadResponse.
  host.answer("/ocsp-at-limit", {200, std::string(vo::kOcspBodyLimit, 'o')});
  host.answer("/ocsp-over", {200, std::string(vo::kOcspBodyLimit + 1, 'o')});
  // A chunked answer announces no total length, so the limit has to be enforced on the bytes as
  // they come in, not just on a Content-Length header.
  host.answer("/ocsp-over-chunked", {200, std::string(vo::kOcspBodyLimit + 1, 'o'), {}, true});
  host.answer("/crl-at-limit", {200, std::string(vo::kCrlBodyLimit, 'c'), {}, true});
  host.answer("/crl-over", {200, std::string(vo::kCrlBodyLimit + 1, 'c')});
  vo::ParentRevocationFetcher fetcher(ts::loopback_fetch_policy({"ca.test"}));

  struct Case {
    std::string path;
    bool ocsp;
    std::optional<FetchFailure> failure;  // none: the body arrives whole
    // Read only when failure is empty; the failing cases leave it at 0.
    std::size_t size = 0;
  };
  // No answer is registered for /missing, and it must give BadResponse like the redirect and the
  // 500.
  const std::vector<Case> cases = {
      {"/moved", false, FetchFailure::BadResponse},
      {"/error", true, FetchFailure::BadResponse},
      {"/missing", false, FetchFailure::BadResponse},
      {"/ocsp-at-limit", true, std::nullopt, vo::kOcspBodyLimit},
      {"/ocsp-over", true, FetchFailure::BadResponse},
      {"/ocsp-over-chunked", true, FetchFailure::BadResponse},
      {"/crl-at-limit", false, std::nullopt, vo::kCrlBodyLimit},
      {"/crl-over", false, FetchFailure::BadResponse},
  };
  for (const auto& c : cases) {
    const std::string url = at(host, "ca.test", c.path);
    auto got = c.ocsp ? fetcher.fetch_ocsp(url, "req", kPlenty) : fetcher.fetch_crl(url, kPlenty);
    if (c.failure) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), *c.failure) << c.path;
    } else {
      ASSERT_TRUE(got) << c.path << " " << static_cast<int>(got.error());
      EXPECT_EQ(got->size(), c.size) << c.path;
    }
  }
  // The target has a usable 200 answer, so a followed redirect would show up here even if the
  // fetcher then threw the body away.
  EXPECT_EQ(host.count("/elsewhere"), 0u) << "a redirect is never followed";
}

TEST(RevocationFetcher, NetworkFailuresGiveOfflineOrNoResponse) {
  // Nothing listens: the connection cannot be made.
  const std::string closed = ts::closed_origin();
  // Takes the text after the last colon, because the scheme has a colon too: an origin ending in
  // :40001 gives 40001.
  const std::string closed_port = closed.substr(closed.rfind(':') + 1);
  vo::ParentRevocationFetcher fetcher(ts::loopback_fetch_policy({"ca.test"}));
  auto refused = fetcher.fetch_crl("http://ca.test:" + closed_port + "/ca.crl", kPlenty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FetchFailure::Offline);

  // The name does not resolve.
  ts::RevocationHost host;
  // With a good answer in place, only the failed lookup can explain the error below.
  host.answer("/ca.crl", {200, "crl"});
  vo::ParentRevocationFetcher unresolved(ts::loopback_fetch_policy(
      {"ca.test"}, std::make_shared<ts::ScriptedResolver>(ts::ScriptedResolver::Mode::Fail)));
  auto no_name = unresolved.fetch_crl(at(host, "ca.test", "/ca.crl"), kPlenty);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), FetchFailure::Offline);

  // The resolver never answers: the fetch gives up after its time-out and leaves the lookup behind.
  auto hanging = std::make_shared<ts::ScriptedResolver>(ts::ScriptedResolver::Mode::Hang);
  vo::ParentRevocationFetcher stuck(ts::loopback_fetch_policy({"ca.test"}, hanging));
  // A short time-out, since here the test has to wait it out; the lookup is still pending when the
  // fetch returns.
  auto slow_name = stuck.fetch_crl(at(host, "ca.test", "/ca.crl"), 200ms);
  // Released before the assertions: a failing ASSERT leaves the test at once and would skip this
  // call.
  hanging->let_go();
  ASSERT_FALSE(slow_name);
  EXPECT_EQ(slow_name.error(), FetchFailure::NoResponse);

  // The server takes the request but never answers within the time-out.
  host.answer("/held", {200, "late", {}, false, true});
  auto held = fetcher.fetch_crl(at(host, "ca.test", "/held"), 300ms);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), FetchFailure::NoResponse);
  // Covers both resolver cases: neither the failed nor the hanging lookup may lead to a request at
  // this host.
  EXPECT_EQ(host.count("/ca.crl"), 0u);
}

TEST(RevocationFetcher, ProxyVariablesAreIgnored) {
  ts::RevocationHost host;
  ts::RevocationHost proxy;
  host.answer("/ca.crl", {200, "the real body"});
  proxy.answer("/ca.crl", {200, "through the proxy"});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Both spellings are set, because HTTP clients differ in which one they read.
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* n : names) setenv(n, proxy_url.c_str(), 1);
  // Built while the variables are set, so a proxy read at construction would be noticed as well as
  // one read during the fetch.
  vo::ParentRevocationFetcher fetcher(ts::loopback_fetch_policy({"ca.test"}));
  auto got = fetcher.fetch_crl(at(host, "ca.test", "/ca.crl"), kPlenty);
  // Cleared before the assertions, so that a failure here cannot leave the proxy settings to later
  // tests in the same process.
  for (const char* n : names) unsetenv(n);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "the real body");
  // The differing bodies show which server answered; this also rules out an attempt through the
  // proxy that was followed by a direct one.
  EXPECT_TRUE(proxy.seen().empty());
}

// A loopback listener that must never see a connection.
class Listener {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // it back. The socket is non-blocking so that connected() can ask without waiting.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() ends here too, since bind on -1 fails.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // A connection completes its handshake before connect() returns, so it is already queued when asked.
  bool connected() const {
    // With nothing queued, accept4 returns -1 at once; otherwise it takes one connection off the
    // queue, so asking again reports the next one.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(RevocationFetcher, ProductionRulesRefuseBeforeAnyConnection) {
  Listener listener;
  const std::string p = std::to_string(listener.port());
  struct Case {
    std::string url;
    std::string resolves_to;  // what names resolve to
    bool resolved;            // the refusal comes only after the lookup
    std::string log;
  };
  // Ordered by the stage that refuses: six fail on the form of the address and two on the list,
  // all without a lookup. The last two pass both checks and are refused after one lookup, for the
  // address it gave. The host ending in example.com starts with a listed name, so comparing
  // prefixes would wrongly let it through.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + p + "/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (adres bicimi)"},
      {"http://127.0.0.1/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (adres bicimi)"},
      {"http://localhost:" + p + "/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (adres bicimi)"},
      {"http://[::1]/ca.crl", "::1", false, "HOST_NOT_ALLOWED (adres bicimi)"},
      {"http://user:pw@depo.kamusm.gov.tr/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (adres bicimi)"},
      {"http://depo.kamusm.gov.tr:8080/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (adres bicimi)"},
      {"http://crl.example.com/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (liste disi)"},
      {"http://depo.kamusm.gov.tr.example.com/ca.crl", "127.0.0.1", false, "HOST_NOT_ALLOWED (liste disi)"},
      {"http://depo.kamusm.gov.tr/ca.crl", "10.0.0.1", true, "HOST_NOT_ALLOWED (ozel adres) host=depo.kamusm.gov.tr"},
      {"http://depo.kamusm.gov.tr/ca.crl", "127.0.0.1", true, "HOST_NOT_ALLOWED (ozel adres) host=depo.kamusm.gov.tr"},
  };
  for (const auto& c : cases) {
    const std::string log = dravik_test::capture_log("dravik_zozo_derez::verify_online=warn", [&] {
      // Built anew for each case: the production rules stay and only the resolver is replaced, so
      // no real name server is asked and calls() counts this case alone.
      vo::FetchPolicy policy = vo::production_fetch_policy();
      auto resolver = std::make_shared<ts::ScriptedResolver>(ts::ScriptedResolver::Mode::Address, c.resolves_to);
      policy.resolver = resolver;
      auto got = vo::online_fetch_for_child(policy, c.url, std::nullopt, kPlenty);
      // Printed to stderr so that it lands in the captured text beside the log line, for example
      // outcome=HOST_NOT_ALLOWED lookups=1. The temporary string behind c_str() lives until
      // fprintf returns.
      std::fprintf(stderr, "outcome=%s lookups=%zu\n",
                   got ? "body" : std::string(dravik_qes_core::verify::online::fetch_failure_name(got.error())).c_str(),
                   resolver->calls());
    });
    EXPECT_NE(log.find("dogrulama iptal sorgusu: " + c.log), std::string::npos) << c.url << "\n" << log;
    const std::string outcome = std::string("outcome=HOST_NOT_ALLOWED lookups=") + (c.resolved ? "1" : "0");
    EXPECT_NE(log.find(outcome), std::string::npos) << c.url << "\n" << log;
    // Asked after each case, so that a connection is reported with the URL that caused it.
    EXPECT_FALSE(listener.connected()) << c.url;
  }
}

}  // namespace
