// Probing the authorities' revocation hosts: order, chunks of four, the 20-second budget, refusals with
// their warnings, and probes that fail abnormally.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include "kit/log_capture.h"
#include "kit/wait_until.h"
#include "revocation/host_probe.h"
#include "revocation/known_ca.h"
#include "support/probe_rig.h"
#include "support/probe_server.h"

namespace {

using namespace probe_test;
using namespace dravik_sistem_kontrol::revocation;
namespace real = dravik_sistem_kontrol::real;
using namespace std::chrono_literals;

// The order is deliberately not byte order, and the ninth name is the one that falls past the
// limit of eight. The tests use slices: the first eight, the first five, or all nine.
const std::vector<std::string> kNine = {"ocsp.kamusm.gov.tr", "crl.e-guven.com",  "depo.kamusm.gov.tr",
                                        "crl.egm.gov.tr",     "ocsp.e-tugra.com", "a.e-imzatr.com",
                                        "crl.turktrust.com.tr", "b.e-tugra.com.tr", "z.kamusm.gov.tr"};

class RevocationProbe : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no probe runs when the host
  // mapping the tests depend on is unavailable.
  void SetUp() override {
    const std::string problem = HostsFile::preload_problem();
    ASSERT_TRUE(problem.empty()) << problem;
  }
  void TearDown() override { EXPECT_TRUE(lookups_settled()); }
};

// Extracts the hosts in log order and checks on the way that each request was a HEAD of the root.
// EXPECT is used because gtest's ASSERT macros need a function returning void.
std::vector<std::string> hosts_of(const std::vector<LoggedRequest>& log) {
  std::vector<std::string> out;
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_EQ(r.path, "/");
    out.push_back(r.host);
  }
  return out;
}

// Each chunk's hosts arrive together (in any order among themselves), chunk after chunk.
void expect_chunks(const std::vector<std::string>& logged, const std::vector<std::string>& order) {
  // Must be fatal: the iterator ranges below are computed from the size of order and would run
  // past the end of a shorter log.
  ASSERT_EQ(logged.size(), order.size());
  for (std::size_t first = 0; first < order.size(); first += 4) {
    // The last chunk may be short: 14 hosts give 4, 4, 4 and 2.
    const std::size_t n = std::min<std::size_t>(4, order.size() - first);
    // Multisets ignore the order inside a chunk but still notice a host that was requested twice.
    std::multiset<std::string> got(logged.begin() + first, logged.begin() + first + n);
    std::multiset<std::string> want(order.begin() + first, order.begin() + first + n);
    EXPECT_EQ(got, want) << "chunk at " << first;
  }
}

// Covers removal of repeats, the limit of eight and the sorted order together. Sorted, the first
// chunk is a.e-imzatr.com, b.e-tugra.com.tr, crl.e-guven.com and crl.egm.gov.tr, as '-' sorts
// before 'g'.
TEST_F(RevocationProbe, NineCertificateHostsProbeEightInByteOrder) {
  ProbeServer server;
  // A 404 still proves that the host answers, so cert_unreachable has to stay empty.
  server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 404, {}, ""});
  // The numbers match what the probe should send: chunks of four and eight requests in all, as the
  // ninth host must not reach the server.
  server.hold_in_batches(4, 8);
  for (const auto& h : kNine) HostsFile::instance().map(h, {"127.0.0.1"});
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  std::vector<std::string> with_repeats = kNine;
  // The list now has ten entries with the first host repeated at index 2. A repeat that took a
  // place would make the skipped count 2 instead of 1.
  with_repeats.insert(with_repeats.begin() + 2, kNine[0]);
  const real::RevocationProbe got = revocation_host_probe(with_repeats, *net);
  EXPECT_EQ(got.cert_probed, 8u);
  EXPECT_EQ(got.cert_skipped, 1u);
  EXPECT_TRUE(got.cert_unreachable.empty());
  EXPECT_EQ(got.fallback_probed, 0u);
  std::vector<std::string> order(kNine.begin(), kNine.begin() + 8);
  std::sort(order.begin(), order.end());
  expect_chunks(hosts_of(server.log()), order);
  // Exactly four: a lower maximum would mean the chunk did not run in parallel, a higher one that
  // chunks overlapped.
  EXPECT_EQ(server.max_in_progress(), 4u);
}

TEST_F(RevocationProbe, FallbackListGoesInChunksOfFourFourFourTwo) {
  ProbeServer server;
  server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 503, {}, ""});
  server.hold_in_batches(4, kFallbackRevocationHosts.size());
  for (auto h : kFallbackRevocationHosts) HostsFile::instance().map(std::string(h), {"127.0.0.1"});
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  // With neither recognised nor unrecognised hosts given, the probe turns to the fallback list.
  const real::RevocationProbe got = probe_revocation_hosts(RevocationHosts{}, *net);
  // The whole struct is compared, so the members not named here must keep their defaults; a 503
  // from each host leaves no other trace in the result.
  EXPECT_EQ(got, (real::RevocationProbe{.fallback_probed = 14}));
  // The expected order is the list as it stands, without the sort applied to certificate hosts.
  expect_chunks(hosts_of(server.log()),
                std::vector<std::string>(kFallbackRevocationHosts.begin(), kFallbackRevocationHosts.end()));
  EXPECT_EQ(server.max_in_progress(), 4u);
}

// Each host meets a different end: a known domain resolving to a private address, an unknown
// domain, one that answers, and one that is tried without success. The first two are refused and
// stay out of both cert_probed and cert_unreachable.
TEST_F(RevocationProbe, RefusedHostsAreNotProbedAndWarnWithoutTheirName) {
  ProbeServer server;
  server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
  HostsFile::instance().map("ozel.kamusm.gov.tr", {"10.0.0.5"});
  HostsFile::instance().map("crl.ornek.org", {"127.0.0.1"});
  HostsFile::instance().map("depo.kamusm.gov.tr", {"127.0.0.1"});
  HostsFile::instance().map("kapali.kamusm.gov.tr", {"127.0.0.7"});
  const std::vector<std::string> hosts = {"ozel.kamusm.gov.tr", "crl.ornek.org", "depo.kamusm.gov.tr",
                                          "kapali.kamusm.gov.tr"};
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  const real::RevocationProbe got = revocation_host_probe(hosts, *net);
  // The unreachable host counts as probed too, so this is depo plus kapali.
  EXPECT_EQ(got.cert_probed, 2u);
  EXPECT_EQ(got.cert_unreachable, std::vector<std::string>{"kapali.kamusm.gov.tr"});
  EXPECT_EQ(hosts_of(server.log()), std::vector<std::string>{"depo.kamusm.gov.tr"});

  // A second run with only the two refused hosts captures the warnings, one for each reason for
  // refusal.
  const std::string log = dravik_test::capture_log("dravik_sistem_kontrol::revocation=warn", [&] {
    auto child_net = make_net(loopback_fence({{80, server.port()}}, ""));
    revocation_host_probe({"ozel.kamusm.gov.tr", "crl.ornek.org"}, *child_net);
  });
  EXPECT_NE(log.find("iptal host'u genel olmayan adrese çözülüyor, yoklanmadı"), std::string::npos) << log;
  EXPECT_NE(log.find("iptal host'u bilinen bir ESHS alan adı değil, yoklanmadı"), std::string::npos) << log;
  // Searching for a fragment rather than the full name also catches a log line that holds only
  // part of the host.
  EXPECT_EQ(log.find("ozel.kamusm"), std::string::npos) << log;
  EXPECT_EQ(log.find("ornek.org"), std::string::npos) << log;
}

TEST_F(RevocationProbe, OnlyUnknownHostsProbeNothing) {
  ProbeServer server;
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  // Both names sit in the second member, the hosts already found to be unrecognised. Their
  // presence is enough to keep the fallback list from being used, unlike an entirely empty
  // RevocationHosts.
  const real::RevocationProbe got = probe_revocation_hosts(RevocationHosts{{}, {"a.ornek.org", "b.ornek.org"}}, *net);
  EXPECT_EQ(got, (real::RevocationProbe{.unrecognised_hosts = 2}));
  EXPECT_EQ(server.settled_connections(), 0u);
}

TEST_F(RevocationProbe, SameOrderOverThreeRuns) {
  ProbeServer server;
  server.script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
  std::vector<std::string> closed;
  for (std::size_t i = 0; i < kNine.size() - 1; ++i) {
    // Indices 0, 3 and 6 answer and the other five do not, so successes and failures are mixed
    // within the chunks.
    const bool up = i % 3 == 0;
    HostsFile::instance().map(kNine[i], {up ? "127.0.0.1" : "127.0.0.7"});
    if (!up) closed.push_back(kNine[i]);
  }
  // Unreachable hosts are expected in byte order, not in the order in which the parallel probes
  // happen to finish.
  std::sort(closed.begin(), closed.end());
  auto net = make_net(loopback_fence({{80, server.port()}}, ""));
  const std::vector<std::string> hosts(kNine.begin(), kNine.end() - 1);
  for (int run = 0; run < 3; ++run) {
    const real::RevocationProbe got = revocation_host_probe(hosts, *net);
    EXPECT_EQ(got.cert_unreachable, closed) << run;
    EXPECT_EQ(got.cert_probed, 8u) << run;
  }
}

// A provider whose HEAD takes a given time on a clock of the test's own, recording each budget it got.
class SlowNet final : public real::NetEnv {
 public:
  // `total`: how many calls the probe will make, so each chunk's calls can be told apart.
  SlowNet(std::chrono::seconds per_chunk, std::size_t total, std::string throwing)
      : per_chunk_(per_chunk), total_(total), throwing_(std::move(throwing)) {}
  // Time stands still except when http_head_within moves offset_, so the budgets come out as exact
  // values.
  std::chrono::steady_clock::time_point now() const { return base_ + std::chrono::seconds(offset_.load()); }

  std::expected<real::HttpReply, real::NetError> http_head_within(const std::string& url,
                                                                  std::chrono::nanoseconds budget) const override {
    {
      // Every call of a chunk has taken its budget before the chunk's time passes on the test's clock:
      // the calls of chunk k end together, (k + 1) periods after the start.
      std::unique_lock lock(m_);
      budgets_.push_back(budget);
      // Calls 0 to 3 belong to chunk 0, calls 4 to 7 to chunk 1, whichever thread makes them.
      const std::size_t chunk = calls_++ / 4;
      // The cap at total_ lets a short last chunk finish: with 14 calls, chunk 3 waits for 14, not
      // 16.
      const std::size_t chunk_end = std::min(total_, (chunk + 1) * 4);
      cv_.notify_all();
      // The call that completes the chunk wakes the others. The wait is bounded, so a chunk with
      // too few calls ends in failed expectations rather than a hang.
      cv_.wait_for(lock, dravik_test::kLongWait, [&] { return calls_ >= chunk_end; });
      const long end = static_cast<long>(chunk + 1) * per_chunk_.count();
      // Each call of the chunk gets here, but the clock is only moved forward, so the period is
      // added once per chunk.
      if (offset_.load() < end) offset_ = end;
    }
    if (url == "http://" + throwing_ + "/") throw std::runtime_error("probe thread failure");
    return real::HttpReply{200, std::nullopt, std::nullopt};
  }
  // This lookup returns an error, yet the tests using SlowNet still expect their hosts to count as
  // probed.
  std::expected<std::vector<real::SocketAddress>, real::NetError> resolve_host(const std::string&,
                                                                               std::uint16_t) const override {
    return std::unexpected(real::NetError{});
  }
  std::expected<void, real::NetError> connect_addr(const real::SocketAddress&) const override {
    return std::unexpected(real::NetError{});
  }
  std::expected<real::HttpReply, real::NetError> http_get(const std::string&) const override {
    return std::unexpected(real::NetError{});
  }
  std::expected<real::HttpReply, real::NetError> http_head(const std::string&) const override {
    return std::unexpected(real::NetError{});
  }
  std::expected<void, real::NetError> tcp_reach(const std::string&, std::uint16_t) const override {
    return std::unexpected(real::NetError{});
  }

  std::vector<std::chrono::nanoseconds> budgets() const {
    std::lock_guard lock(m_);
    return budgets_;
  }
  std::size_t calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  std::chrono::seconds per_chunk_;
  std::size_t total_;
  std::string throwing_;
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  // Atomic because now() reads it without taking m_; mutable because the NetEnv calls are const.
  mutable std::atomic<long> offset_{0};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable std::size_t calls_ = 0;
  mutable std::vector<std::chrono::nanoseconds> budgets_;
};

TEST_F(RevocationProbe, BudgetLeavesLateChunksUnstarted) {
  // Seven seconds a chunk: the fourth fallback chunk would start at 21 s and is dropped uncounted.
  SlowNet seven(7s, 14, "");
  // An empty host list selects the fallback hosts, and the lambda replaces the real clock with the
  // test's own.
  const real::RevocationProbe fallback = revocation_host_probe({}, seven, [&] { return seven.now(); });
  EXPECT_EQ(fallback, (real::RevocationProbe{.fallback_probed = 12}));
  EXPECT_EQ(seven.calls(), 12u);
  std::multiset<std::chrono::nanoseconds> budgets;
  for (auto b : seven.budgets()) budgets.insert(b);
  // Chunks start at 0, 7 and 14 s, and each call gets what is left of the 20 seconds: 20, 13 and
  // 6.
  EXPECT_EQ(budgets.count(20s), 4u);
  EXPECT_EQ(budgets.count(13s), 4u);
  EXPECT_EQ(budgets.count(6s), 4u);

  // Twenty seconds a chunk: certificate hosts of the second chunk are counted as skipped.
  SlowNet twenty(20s, 8, "");
  const real::RevocationProbe certs = revocation_host_probe(kNine, twenty, [&] { return twenty.now(); });
  EXPECT_EQ(certs.cert_probed, 4u);
  // Five skipped: the four hosts of the second chunk, which would start with no budget left, and
  // the ninth host beyond the limit.
  EXPECT_EQ(certs.cert_skipped, 5u);
  EXPECT_EQ(twenty.calls(), 4u);
}

TEST_F(RevocationProbe, ProbeThatThrowsCountsUnreachable) {
  // Zero seconds per chunk keeps the budget out of play. Five calls make a chunk of four and one
  // of one; the throwing host is in the first, and the count of five shows that the second still
  // runs.
  SlowNet net(0s, 5, "crl.egm.gov.tr");
  const std::vector<std::string> hosts(kNine.begin(), kNine.begin() + 5);
  const real::RevocationProbe got = revocation_host_probe(hosts, net);
  EXPECT_EQ(got.cert_probed, 5u);
  EXPECT_EQ(got.cert_unreachable, std::vector<std::string>{"crl.egm.gov.tr"});
}

}  // namespace
