// The online checks' memory: the certificate key against a Python computation, the cache's ageing and byte
// budget (CRLs alone past 64 MiB are pruned too), and the budget answers of the context.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>
#include <string>

#include "kit/cert_factory.h"
#include "kit/command_output.h"
#include "verify/online/online_cache.h"
#include "verify/online/online_context.h"

namespace {

namespace o = dravik_qes_core::verify::online;
namespace t = dravik_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Compares the certificate key of the online cache with the same hash computed in Python, then
// takes pruning, lookups and the request budget to their limits. No test sleeps: pruning and
// lookups are given the time as an argument, and the context reads a clock that the test can
// replace, so edges such as 300 against 301 seconds are exact. Pruning works on bare cache data
// with hand-set times, lookups go through the cache object. This helper writes bytes in the
// lower-case form of Python's hexdigest.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char b[3];
  for (auto c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

TEST(OnlineCertKey, EqualsThePythonComputation) {
  const t::Issued root = t::make_root("Deneme Kok", t::utc(2024, 1, 1), t::utc(2034, 1, 1));
  // The process id keeps test runs that go on at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cert-key-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which writes out and closes the
  // file before Python opens it.
  std::ofstream(dir / "issuer.der", std::ios::binary).write(reinterpret_cast<const char*>(root.der.data()),
                                                            static_cast<std::streamsize>(root.der.size()));
  // Serials whose content needs a leading zero (high bit set), a one-byte one and a long one.
  for (std::uint64_t serial : {0x80ULL, 0x7fULL, 1ULL, 0x00ff00ff00ff00ffULL, 0xffffffffffffffffULL}) {
    t::CertSpec spec;
    spec.subject = {{"CN", "Deneme Imzaci"}};
    spec.not_before = t::utc(2024, 1, 1);
    spec.not_after = t::utc(2030, 1, 1);
    spec.serial = serial;
    const t::Issued leaf = t::issue(root, spec);
    std::ofstream(dir / "leaf.der", std::ios::binary).write(reinterpret_cast<const char*>(leaf.der.data()),
                                                            static_cast<std::streamsize>(leaf.der.size()));
    // The key is SHA-256 over the issuer certificate's digest, the encoded issuer name and the
    // content bytes of the serial. The second line printed stands for an unknown issuer and puts
    // the digest of no bytes in its place. Without asn1crypto the serial's length is worked out as
    // bit_length//8+1: 0x7f has 7 bits and takes one byte, 0x80 has 8 and takes two, 00 80, as a
    // positive DER integer must.
    const std::string script =
        "import hashlib,sys\n"
        "from cryptography import x509\n"
        "d=sys.argv[1]\n"
        "issuer=open(d+'/issuer.der','rb').read()\n"
        "cert=x509.load_der_x509_certificate(open(d+'/leaf.der','rb').read())\n"
        "n=cert.serial_number\n"
        "try:\n"
        "  from asn1crypto.core import Integer\n"
        "  content=Integer(n).contents\n"
        "except ImportError:\n"
        "  content=n.to_bytes(n.bit_length()//8+1,'big',signed=True)\n"
        "print(hashlib.sha256(hashlib.sha256(issuer).digest()+cert.issuer.public_bytes()+content).hexdigest())\n"
        "print(hashlib.sha256(hashlib.sha256(b'').digest()+cert.issuer.public_bytes()+content).hexdigest())\n";
    std::ofstream(dir / "key.py") << script;
    const auto out = t::command_output_lines("python3 " + (dir / "key.py").string() + " " + dir.string());
    ASSERT_TRUE(out && out->status == 0 && out->lines.size() == 2);
    auto parsed = t::parse(leaf.der);
    const auto with_issuer = o::online_cert_key(parsed.get(), std::span<const std::uint8_t>(root.der));
    const auto without = o::online_cert_key(parsed.get(), std::nullopt);
    ASSERT_TRUE(with_issuer && without);
    EXPECT_EQ(hex(*with_issuer), out->lines[0]) << serial;
    EXPECT_EQ(hex(*without), out->lines[1]) << serial;
  }
  std::filesystem::remove_all(dir);
}

// Spreads the low 16 bits of n over two bytes, so keys differ for 0 to 65535. One byte would not
// do: the count test needs 257 keys, and 256 would fall together with 0.
o::CertKey key_of(int n) {
  o::CertKey k{};
  k[0] = static_cast<std::uint8_t>(n);
  k[1] = static_cast<std::uint8_t>(n >> 8);
  return k;
}

TEST(OnlineCachePrune, CrlsAlonePastTheBudgetArePruned) {
  const Clock::time_point t0 = Clock::now();
  o::OnlineCacheData data;
  // Five CRLs of 16 MiB, the oldest first: 80 MiB with no answer to give way.
  for (int i = 0; i < 5; ++i) {
    data.crls.emplace("http://crl.ca.test/" + std::to_string(i),
                      std::pair{dravik_qes_core::x509::Der(16 * 1024 * 1024, 0x30), t0 + std::chrono::seconds(i)});
  }
  // At ten seconds nothing is too old, so size alone decides. Dropping the oldest CRL takes 80 MiB
  // to exactly 64, which is within the budget, so the other four stay.
  o::online_cache_prune(data, t0 + 10s);
  ASSERT_EQ(data.crls.size(), 4u);
  EXPECT_FALSE(data.crls.contains("http://crl.ca.test/0"));
  EXPECT_TRUE(data.crls.contains("http://crl.ca.test/4"));
}

TEST(OnlineCachePrune, AnswersGiveWayBeforeCrls) {
  const Clock::time_point t0 = Clock::now();
  o::OnlineCacheData data;
  // Older than every answer below, yet it has to survive: answers are given up first, whatever the
  // age of the CRLs.
  data.crls.emplace("http://crl.ca.test/a", std::pair{dravik_qes_core::x509::Der(40 * 1024 * 1024, 1), t0});
  for (int i = 0; i < 3; ++i) {
    o::FetchedMaterial m;
    m.ocsps.emplace_back(10 * 1024 * 1024, 2);
    data.answers.emplace(key_of(i), std::pair{m, t0 + std::chrono::seconds(i + 1)});
  }
  o::online_cache_prune(data, t0 + 5s);  // 70 MiB: the oldest answer goes, 60 MiB remain
  EXPECT_EQ(data.crls.size(), 1u);
  EXPECT_EQ(data.answers.size(), 2u);
  EXPECT_FALSE(data.answers.contains(key_of(0)));
}

TEST(OnlineCachePrune, AgeAndCountLimits) {
  const Clock::time_point t0 = Clock::now();
  o::OnlineCacheData data;
  data.crls.emplace("http://crl.ca.test/old", std::pair{dravik_qes_core::x509::Der{1}, t0});
  data.crls.emplace("http://crl.ca.test/new", std::pair{dravik_qes_core::x509::Der{1}, t0 + 1s});
  o::online_cache_prune(data, t0 + 301s);  // exactly 300 seconds old is still valid
  EXPECT_EQ(data.crls.size(), 1u);
  EXPECT_TRUE(data.crls.contains("http://crl.ca.test/new"));

  o::OnlineCacheData many;
  // One answer over the limit of 256 empties the whole map instead of trimming it.
  for (int i = 0; i < 257; ++i) many.answers.emplace(key_of(i), std::pair{o::FetchedMaterial{}, t0});
  o::online_cache_prune(many, t0);
  EXPECT_TRUE(many.answers.empty());
  // Refills the map that the prune has just emptied; exactly 256 answers are kept.
  for (int i = 0; i < 256; ++i) many.answers.emplace(key_of(i), std::pair{o::FetchedMaterial{}, t0});
  o::online_cache_prune(many, t0);
  EXPECT_EQ(many.answers.size(), 256u);
}

TEST(OnlineCache, LookupsAgeOut) {
  auto now = Clock::now();
  o::OnlineCache cache;
  o::FetchedMaterial m;
  m.crls.push_back({dravik_qes_core::x509::Der{1, 2, 3}, "http://crl.ca.test/a"});
  // Storing an answer also files its CRLs under their addresses, which is why the lookup by
  // address below finds one without a separate store.
  cache.store(key_of(1), m, now);
  EXPECT_TRUE(cache.answer(key_of(1), now + 300s));
  EXPECT_EQ(cache.crl("http://crl.ca.test/a", now + 300s), (dravik_qes_core::x509::Der{1, 2, 3}));
  EXPECT_FALSE(cache.answer(key_of(1), now + 301s));
  EXPECT_FALSE(cache.crl("http://crl.ca.test/a", now + 301s));

  // Only some failures are remembered. A refused host and a bad response leave no trace, even at
  // the same instant, while Offline blocks the address for 60 seconds, the sixtieth included.
  cache.remember_failure("http://ocsp.ca.test/", o::FetchFailure::HostNotAllowed, now);
  cache.remember_failure("http://crl.ca.test/b", o::FetchFailure::BadResponse, now);
  EXPECT_FALSE(cache.failed("http://ocsp.ca.test/", now));
  EXPECT_FALSE(cache.failed("http://crl.ca.test/b", now));
  cache.remember_failure("http://ocsp.ca.test/", o::FetchFailure::Offline, now);
  EXPECT_EQ(cache.failed("http://ocsp.ca.test/", now + 60s), o::FetchFailure::Offline);
  EXPECT_FALSE(cache.failed("http://ocsp.ca.test/", now + 61s));
}

TEST(OnlineBudget, AnswersInOrder) {
  // Shared with the lambda below, so moving this value moves the context's clock as well.
  auto now = std::make_shared<Clock::time_point>(Clock::now());
  o::OnlineContext c = o::online_context_new(nullptr, nullptr, 0);
  c.clock = std::make_shared<const o::OnlineClock>([now] { return *now; });
  EXPECT_EQ(o::online_budget_check(c), o::BudgetAnswer::GoOn);
  // Set after the clock is replaced, so the deadline counts from the test's time. The deadline
  // itself is already over the limit: 999 ms go on, 1000 ms do not.
  o::online_context_set_deadline(c, 1000);
  *now += 999ms;
  EXPECT_EQ(o::online_budget_check(c), o::BudgetAnswer::GoOn);
  *now += 1ms;
  EXPECT_EQ(o::online_budget_check(c), o::BudgetAnswer::LimitReached);
  // The deadline has passed by now as well, so this shows that cancellation is reported ahead of
  // the limit.
  c.cancelled->store(true);
  EXPECT_EQ(o::online_budget_check(c), o::BudgetAnswer::Cancelled);

  o::OnlineContext counts = o::online_context_new(nullptr, nullptr, 0);
  counts.run_requests->store(29);
  EXPECT_EQ(o::online_budget_check(counts), o::BudgetAnswer::GoOn);
  // A run stops when its count reaches 30; 29 still go on.
  counts.run_requests->store(30);
  EXPECT_EQ(o::online_budget_check(counts), o::BudgetAnswer::LimitReached);
  // The new run starts with its own request count, although the context it comes from has used up
  // its 30.
  const o::OnlineContext next_run = o::online_context_for_run(counts);
  EXPECT_EQ(o::online_budget_check(next_run), o::BudgetAnswer::GoOn);
  // Raised on the old context but felt by next_run, since both hold the same counter.
  counts.child_requests->store(200);
  EXPECT_EQ(o::online_budget_check(next_run), o::BudgetAnswer::LimitReached) << "the child's count is shared";
  // A huge budget saturates instead of wrapping into the past.
  o::OnlineContext wide = o::online_context_new(nullptr, nullptr, 0);
  o::online_context_set_deadline(wide, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(o::online_budget_check(wide), o::BudgetAnswer::GoOn);
}

}  // namespace
