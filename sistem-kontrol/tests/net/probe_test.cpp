// The network provider against loopback peers: made-up names resolve through libnss-wrapper, the loopback
// fence maps the probed ports to the test servers' ports and trusts a CA made for the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/lateness.h"
#include "kit/wait_until.h"
#include "real/net/net_env.h"
#include "support/probe_rig.h"
#include "support/probe_server.h"

namespace {

using namespace probe_test;
using dravik_sistem_kontrol::real::HttpReply;
using dravik_sistem_kontrol::real::NetError;
using dravik_sistem_kontrol::real::SocketAddress;
using Kind = NetError::Kind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The text expected with Kind::Blocked wherever the address rule refuses, be it a literal address,
// a resolved name or a redirect target.
constexpr const char* kNotPublic = "sk-blocked: izin verilmeyen adres";

// The fixture demands a working preload before each test and settled lookups after it, so no test
// can pass on real name resolution or leave a lookup to the next one.
class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = HostsFile::preload_problem();
    ASSERT_TRUE(problem.empty()) << problem;
  }
  void TearDown() override { EXPECT_TRUE(lookups_settled()); }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST_F(Probes, ZeroBudgetAndLiteralHostsFailBeforeAnyLookup) {
  // Wraps the resolver to count its calls; the last check of the test rests on this count.
  auto counting = std::make_shared<CountingResolver>(std::make_shared<HostsOnlyResolver>());
  auto net = make_net(loopback_fence({}, ""), counting);
  // The name does resolve, so a lookup made by mistake would succeed and show up in the count.
  HostsFile::instance().map("dravik.com", {"127.0.0.1"});
  struct Case {
    std::string url;
    std::chrono::nanoseconds budget;
    Kind kind;
    std::string text;
  };
  // The order of the checks shows in the rows with no time left: a literal address or port 8443 is
  // reported as blocked even with a budget of 0, so the URL is judged before the budget. A
  // negative budget counts as spent.
  const std::vector<Case> cases = {
      {"https://dravik.com/", 0ns, Kind::Timeout, "süre bütçesi doldu"},
      {"https://dravik.com/", -5s, Kind::Timeout, "süre bütçesi doldu"},
      {"http://127.0.0.1/", 5s, Kind::Blocked, "sk-blocked: ana makine alan adı değil"},
      {"http://127.0.0.1/", 0ns, Kind::Blocked, "sk-blocked: ana makine alan adı değil"},
      {"http://[::1]/", 5s, Kind::Blocked, "sk-blocked: ana makine alan adı değil"},
      {"https://dravik.com:8443/", 0ns, Kind::Blocked, "sk-blocked: yalnız 80 ve 443"},
  };
  for (const auto& c : cases) {
    auto r = net->http_head_within(c.url, c.budget);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error(), (NetError{c.kind, c.text})) << c.url;
  }
  EXPECT_EQ(counting->lookups(), 0);
}

TEST_F(Probes, LongBudgetsAreCutToTheProbeLimit) {
  ProbeServer silent;
  silent.script("/", ScriptedReply{ScriptedReply::Mode::Silence});
  HostsFile::instance().map("sessiz.test", {"127.0.0.1"});
  auto net = make_net(loopback_fence({{80, silent.port()}}, ""));
  // Both budgets must end at the same limit of about five seconds. The largest possible value also
  // covers overflow, as adding it to the current time uncut would wrap around.
  for (const auto budget : {std::chrono::nanoseconds(30s), std::chrono::nanoseconds::max()}) {
    dravik_test::Lateness lateness;
    const auto start = Clock::now();
    auto r = net->http_head_within("http://sessiz.test/", budget);
    const double took = seconds_since(start);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Timeout) << r.error().text;
    // The lower bound shows that the probe did wait out its limit, with a little room for timer
    // rounding. The upper one is loose, to allow for a busy machine.
    EXPECT_GE(took, 4.99);
    EXPECT_LT(took, std::chrono::duration<double>(lateness.allowance(7s)).count());
  }
  // Each probe sent its request, so the time ran out waiting for the reply and not on the connect.
  EXPECT_EQ(silent.log().size(), 2u);
}

TEST_F(Probes, AnyStatusIsAReplyWithTheFirstHeaders) {
  ProbeServer server;
  server.script("/missing", ScriptedReply{ScriptedReply::Mode::Answer, 404, {{"Content-Type", "text/html"}}, "yok"});
  server.script("/down", ScriptedReply{ScriptedReply::Mode::Answer, 503, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, ""});
  server.script("/bare", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
  // Repeats both headers with other values, and once in lower case, to show that the first one
  // wins and that header names match in any case.
  server.script("/two-dates", ScriptedReply{ScriptedReply::Mode::Answer, 200,
                                            {{"Date", "Mon, 07 Nov 1994 08:49:37 GMT"},
                                             {"content-type", "application/json"},
                                             {"Date", "Tue, 08 Nov 1994 08:49:37 GMT"},
                                             {"Content-Type", "text/plain"}},
                                            "{}"});
  HostsFile::instance().map("yanit.test", {"127.0.0.1"});
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  struct Case {
    std::string method;
    std::string path;
    HttpReply want;
  };
  // The expected replies hold the status, the Date and the content type, in that order. Error
  // statuses such as 404 and 503 are still replies and not errors.
  const std::vector<Case> cases = {
      {"GET", "/missing", {404, std::nullopt, "text/html"}},
      {"HEAD", "/down", {503, "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt}},
      {"HEAD", "/bare", {200, std::nullopt, std::nullopt}},
      {"GET", "/two-dates", {200, "Mon, 07 Nov 1994 08:49:37 GMT", "application/json"}},
  };
  for (const auto& c : cases) {
    auto r = net->http_probe(c.method, "http://yanit.test" + c.path, 5s);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.path;
  }
  const auto log = server.log();
  // One request for each probe, in order; the loop below relies on this to pair log entries with
  // cases.
  ASSERT_EQ(log.size(), cases.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, cases[i].method);
    EXPECT_EQ(log[i].user_agent, "dravik-sistem-kontrol");
    // Port 80 is the default and stays out of the Host header, and the server's real port must not
    // show up there either.
    EXPECT_EQ(log[i].host, "yanit.test");
  }
}

// An answer that is not HTTP must come back as an error, not as a reply with a made-up status.
TEST_F(Probes, GarbageIsNoReply) {
  ProbeServer server;
  server.script("/", ScriptedReply{ScriptedReply::Mode::Garbage});
  HostsFile::instance().map("bozuk.test", {"127.0.0.1"});
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  auto r = net->http_get("http://bozuk.test/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Other) << r.error().text;
}

TEST_F(Probes, RedirectsAreWalkedUnderTheAddressRule) {
  ProbeServer first;
  ProbeServer second;
  auto redirect = [](std::string to) { return ScriptedReply{ScriptedReply::Mode::Answer, 302, {{"Location", to}}, ""}; };
  first.script("/other-port", redirect("http://ikinci.test:8080/landing"));
  first.script("/literal", redirect("http://10.0.0.5/"));
  first.script("/private-name", redirect("http://ozel.test/"));
  // Builds the chain /r1 to /r7 with relative targets, so the starting point sets the number of
  // redirects: five from /r2, six from /r1.
  for (int i = 1; i <= 6; ++i) first.script("/r" + std::to_string(i), redirect("/r" + std::to_string(i + 1)));
  first.script("/r7", ScriptedReply{ScriptedReply::Mode::Answer, 204, {}, ""});
  first.script("/ftp", redirect("ftp://ikinci.test/"));
  second.script("/landing", ScriptedReply{ScriptedReply::Mode::Answer, 200, {{"Content-Type", "text/html"}}, "x"});
  HostsFile::instance().map("birinci.test", {"127.0.0.1"});
  HostsFile::instance().map("ikinci.test", {"127.0.0.1"});
  HostsFile::instance().map("ozel.test", {"10.0.0.5"});
  // Maps 8080 too, so that the redirect to the second server can be followed to its own port.
  auto net = make_net(loopback_fence({{80, first.port()}, {8080, second.port()}}, ""));

  auto followed = net->http_get("http://birinci.test/other-port");
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(*followed, (HttpReply{200, std::nullopt, "text/html"}));
  ASSERT_EQ(second.log().size(), 1u);
  // After the redirect the Host header names the new host, with the port because 8080 is not the
  // default.
  EXPECT_EQ(second.log()[0].host, "ikinci.test:8080");

  // The address rule holds for redirect targets as well. The second path redirects to a
  // harmless-looking name, which is refused only once it has resolved to 10.0.0.5.
  for (const char* path : {"/literal", "/private-name"}) {
    auto r = net->http_head(std::string("http://birinci.test") + path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), (NetError{Kind::Blocked, kNotPublic})) << path;
  }
  // Five redirects are followed (r2 … r7 from r2), a sixth is not.
  auto five = net->http_head("http://birinci.test/r2");
  ASSERT_TRUE(five.has_value()) << five.error().text;
  EXPECT_EQ(five->status, 204);
  auto six = net->http_head("http://birinci.test/r1");
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error(), (NetError{Kind::Other, "probe: too many redirects"}));
  auto ftp = net->http_head("http://birinci.test/ftp");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().kind, Kind::Other);
  // Only the first redirect reached this server; the ftp target with the same host name opened no
  // connection.
  EXPECT_EQ(second.settled_connections(), 1u);
}

// The resolver does not answer by itself, so the result must come from the time limit around it.
TEST_F(Probes, HangingLookupGivesDnsTimeoutAfterFiveSeconds) {
  auto hanging = std::make_shared<HangingResolver>();
  auto net = make_net(loopback_fence({}, ""), hanging);
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto r = net->resolve_host("dravik.com", 443);
  const double took = seconds_since(start);
  // Released before the assertions, so that a failing one cannot leave the lookup hanging when
  // TearDown checks for settled lookups.
  hanging->release();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (NetError{Kind::Dns, "dns zaman aşımı"}));
  EXPECT_GE(took, 4.99);
  EXPECT_LT(took, std::chrono::duration<double>(lateness.allowance(7s)).count());
}

TEST_F(Probes, LookupThatWaitsForAThreadBeyondTheLimitAnswersAtOnce) {
  auto hanging = std::make_shared<HangingResolver>();
  rnet::TimedResolver timed(hanging, 5s);
  std::vector<std::thread> callers;
  std::atomic<int> timeouts{0};
  // 32 lookups hang; the 33rd cannot get a thread and answers at once.
  for (std::size_t i = 0; i < rnet::kMaxLookupsInFlight; ++i) {
    // Each caller blocks in resolve(), so every held lookup needs a thread of its own.
    callers.emplace_back([&] {
      if (!timed.resolve("a.test:80", 5s)) ++timeouts;
    });
  }
  const auto deadline = Clock::now() + dravik_test::kLongWait;
  // The callers start at their own pace, so the test polls until all of them are in flight. An
  // earlier extra lookup could still find a free place. The deadline keeps a lost caller from
  // blocking the test forever.
  while (rnet::lookups_in_flight() < rnet::kMaxLookupsInFlight && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(rnet::lookups_in_flight(), rnet::kMaxLookupsInFlight);
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  // Allowed five seconds but expected back within about one: a full pool is answered at once and
  // not queued, with the same text as a real timeout.
  auto over = timed.resolve("b.test:80", 5s);
  const double took = seconds_since(start);
  EXPECT_LT(took, std::chrono::duration<double>(lateness.allowance(1s)).count());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text, "dns zaman aşımı");
  // Lets the held lookups finish before the callers are joined and TearDown looks for leftovers.
  hanging->release();
  for (auto& t : callers) t.join();
}

TEST_F(Probes, TcpReachTriesTheFirstThreeAddressesOnly) {
  ProbeServer fifth("127.0.0.5");
  ProbeServer sixth("127.0.0.6", fifth.port());
  // The listening servers are fourth and fifth in the list, beyond the three addresses that are
  // tried, so the call fails although a later address would answer.
  HostsFile::instance().map("dravik.com", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"});
  auto net = make_net(loopback_fence({{443, fifth.port()}}, ""));
  auto r = net->tcp_reach("dravik.com", 443);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Connect) << r.error().text;
  // The error is the system's own text for a refused connect on Linux, errno 111.
  EXPECT_EQ(r.error().text, "Connection refused (os error 111)");
  EXPECT_EQ(fifth.settled_connections(), 0u);
  EXPECT_EQ(sixth.settled_connections(), 0u);

  // With the listener now second in the list, the same call succeeds, so the earlier failure came
  // from the limit of three.
  HostsFile::instance().map("dravik.com", {"127.0.0.2", "127.0.0.5"});
  EXPECT_TRUE(net->tcp_reach("dravik.com", 443).has_value());
  EXPECT_TRUE(net->connect_addr(SocketAddress{"127.0.0.6:443"}).has_value());
  // One more each: the marker of the first count, then the connection just made.
  EXPECT_EQ(fifth.settled_connections(), 2u);
  EXPECT_EQ(sixth.settled_connections(), 2u);
}

TEST_F(Probes, ConnectToAPrivateAddressIsRefusedUnopened) {
  auto net = make_net(loopback_fence({}, ""));
  // The loopback fence lets in loopback but still refuses private IPv4 and link-local IPv6
  // addresses, with or without a port mapping.
  for (const char* a : {"10.0.0.1:443", "192.168.1.1:80", "[fe80::1]:443"}) {
    auto r = net->connect_addr(SocketAddress{a});
    ASSERT_FALSE(r.has_value()) << a;
    EXPECT_EQ(r.error(), (NetError{Kind::Blocked, kNotPublic})) << a;
  }
}

// The production fence refuses every list with a non-public address, in every operation, before any
// connection: the loopback listener behind the mapped port never sees one.
TEST_F(Probes, ProductionFenceRefusesNonPublicListsEverywhere) {
  ProbeServer listener;
  listener.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
  // Both ports lead to the listener, so a loopback address that slipped past the rule would be
  // seen there as a connection.
  auto net = make_net(production_fence_with({{443, listener.port()}, {80, listener.port()}}));
  // The last list pairs a public address with a private one. The whole list is refused, so the
  // public address is not tried either.
  const std::vector<std::vector<std::string>> mappings = {{"127.0.0.1"}, {"10.0.0.5"}, {"8.8.8.8", "10.0.0.5"}};
  for (const auto& mapping : mappings) {
    HostsFile::instance().map("dravik.com", mapping);
    const std::string label = mapping.back();
    const NetError blocked{Kind::Blocked, kNotPublic};
    auto resolved = net->resolve_host("dravik.com", 443);
    ASSERT_FALSE(resolved.has_value()) << label;
    EXPECT_EQ(resolved.error(), blocked) << label;
    auto reach = net->tcp_reach("dravik.com", 443);
    ASSERT_FALSE(reach.has_value()) << label;
    EXPECT_EQ(reach.error(), blocked) << label;
    for (const char* url : {"https://dravik.com/", "http://dravik.com/"}) {
      // All three probes run while the list is built, before the first result is checked.
      for (auto r : {net->http_get(url), net->http_head(url), net->http_head_within(url, 3s)}) {
        ASSERT_FALSE(r.has_value()) << label << " " << url;
        EXPECT_EQ(r.error(), blocked) << label << " " << url;
      }
    }
  }
  // The rule also holds when the address is given directly and no name is resolved.
  for (const char* a : {"127.0.0.1:443", "10.0.0.5:443"}) {
    auto r = net->connect_addr(SocketAddress{a});
    ASSERT_FALSE(r.has_value()) << a;
    EXPECT_EQ(r.error(), (NetError{Kind::Blocked, kNotPublic})) << a;
  }
  // Counted once at the end, over every mapping and operation above.
  EXPECT_EQ(listener.settled_connections(), 0u);
}

TEST_F(Probes, ProxyVariablesAreNeverUsed) {
  ProbeServer proxy;
  ProbeServer server;
  server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 204, {}, ""});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Points each variable at a live listener, so any use of it would be seen. The exemption
  // variables are cleared after this, as one inherited from the outside could hide a client that
  // does use proxies.
  for (const char* var : {"https_proxy", "http_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::setenv(var, proxy_url.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  HostsFile::instance().map("dogrudan.test", {"127.0.0.1"});
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  auto r = net->http_get("http://dogrudan.test/");
  // Cleared before the assertions, so a failure here cannot leave the variables set for other
  // tests in this process.
  for (const char* var : {"https_proxy", "http_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(var);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 204);
  // Together these two counts show that the one request went straight to the server.
  EXPECT_EQ(proxy.settled_connections(), 0u);
  EXPECT_EQ(server.settled_connections(), 1u);
}

}  // namespace
