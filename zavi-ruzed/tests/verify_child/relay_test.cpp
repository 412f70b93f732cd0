// The fetch relay: how each FetchAsk is checked, timed and answered, with the parent's real fetcher against
// a loopback certificate authority (CRLs served from the run's cache, the retry cap, OCSP requests as the
// openssl command writes them) and a recording fetcher where only the relay's own arithmetic is at stake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kit/cert_factory.h"
#include "kit/command_output.h"
#include "kit/log_capture.h"
#include "support/revocation_host.h"
#include "verify_child/messages.h"
#include "verify_child/relay.h"
#include "verify_online/revocation_fetcher.h"

namespace {

namespace vc = dravik_zozo_derez::verify_child;
namespace vo = dravik_zozo_derez::verify_online;
namespace ts = dravik_zozo_derez::testsupport;
using dravik_qes_core::verify::online::FetchFailure;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01
// Ten minutes, far above the 20-second cap on a single fetch, so in tests that pass it the time
// left in the run never decides the timeout.
constexpr auto kPlenty = 600000ms;

// Builds the serialized payload the relay takes. An absent ocsp asks for a CRL, while an empty
// string still sets ocsp_request, to zero bytes. The two must stay distinct because the relay
// refuses the empty request but fetches the CRL.
std::string ask(const std::string& url, std::optional<std::string> ocsp = std::nullopt, std::uint64_t timeout_ms = 5000) {
  vc::FetchAsk a;
  a.url = url;
  if (ocsp) a.ocsp_request = std::vector<std::uint8_t>(ocsp->begin(), ocsp->end());
  a.timeout_ms = timeout_ms;
  return vc::serialize_fetch_ask(a);
}

// The wire form of a failure is one byte holding the enum value plus one, so zero never stands for
// a failure. Renumbering FetchFailure changes these bytes, and with them the literal 4 that the
// retry cap log test looks for.
std::string failure_byte(FetchFailure f) { return std::string(1, static_cast<char>(static_cast<int>(f) + 1)); }

void expect_failure(const vc::RelayReply& r, FetchFailure f, const std::string& what) {
  EXPECT_EQ(r.kind, vc::FrameKind::FetchError) << what;
  EXPECT_EQ(r.payload, failure_byte(f)) << what;
}

// Records what reaches the fetcher and answers with a fixed body.
class RecordingFetcher final : public dravik_qes_core::verify::online::RevocationFetcher {
 public:
  // The views are copied into owned strings because calls is read after the relay has returned,
  // when the memory behind them may be gone.
  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view der,
                                                      std::chrono::milliseconds timeout) override {
    calls.push_back({std::string(address), std::string(der), timeout});
    return answer;
  }
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address,
                                                     std::chrono::milliseconds timeout) override {
    // The missing der marks the call as a CRL fetch. An OCSP call always has a value there, even
    // if it were empty.
    calls.push_back({std::string(address), std::nullopt, timeout});
    return answer;
  }
  struct Call {
    std::string address;
    std::optional<std::string> der;
    std::chrono::milliseconds timeout;
  };
  std::vector<Call> calls;
  // The default body is not a CRL, so the relay hands it back but does not cache it. Each answer
  // like this also counts towards the three tries of its CRL address.
  std::expected<std::string, FetchFailure> answer = std::string("body");
};

std::string as_string(const dravik_test::Bytes& b) { return std::string(b.begin(), b.end()); }

// The CRL as distribution points often serve it: one "X509 CRL" PEM block.
std::string crl_pem(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509_CRL moves the pointer it is given, which is why p is a separate variable and not the
  // string's own data pointer.
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())),
                                                          &X509_CRL_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Input that does not parse, or a failed write, gives an empty string instead of an exception.
  if (!crl || PEM_write_bio_X509_CRL(bio.get(), crl.get()) != 1) return {};
  // The memory belongs to the BIO and goes with it, so the bytes are copied into the returned
  // string before bio is destroyed.
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// One root and one leaf signed by it. The leaf initializer reads root, and members are built in
// declaration order, so root has to stay first. The leaf is valid from one day before kNow to 100
// days after, inside the root's own 30 days before to 365 days after.
struct Pki {
  dravik_test::Issued root = dravik_test::make_root("Deneme Kok", kNow - 86400 * 30, kNow + 86400 * 365);
  dravik_test::Issued leaf = dravik_test::issue(root, [] {
    dravik_test::CertSpec s;
    s.subject = {{"CN", "Deneme Imzaci"}};
    s.not_before = kNow - 86400;
    s.not_after = kNow + 86400 * 100;
    s.extensions = dravik_test::leaf_extensions();
    return s;
  }());
  // Issued an hour before kNow, so only next_update decides whether the CRL is still current.
  // Passing kNow - 1 makes one that ran out a second ago.
  std::string crl(std::int64_t next_update) const {
    return as_string(dravik_test::make_crl(root.subject, root.key, kNow - 3600, next_update));
  }
  // A CRL that names no next update at all.
  std::string open_ended_crl() const {
    auto issuer = dravik_test::parse(root.der);
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> c(X509_CRL_new(), &X509_CRL_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_set(nullptr, kNow - 3600), &ASN1_TIME_free);
    // The encoded version number counts from zero, so 1 means a version 2 CRL. Next update is an
    // optional field and is simply never set here.
    X509_CRL_set_version(c.get(), 1);
    X509_CRL_set_issuer_name(c.get(), X509_get_subject_name(issuer.get()));
    // The set1 call copies the time, so t keeps its own object and frees it as usual.
    X509_CRL_set1_lastUpdate(c.get(), t.get());
    X509_CRL_sign(c.get(), root.key.get(), EVP_sha256());
    unsigned char* out = nullptr;
    // With a null output pointer, i2d allocates the buffer itself, so it must be copied and then
    // released with OPENSSL_free. A negative length on failure is clamped to zero and gives an
    // empty string, which the calling test asserts against.
    const int len = i2d_X509_CRL(c.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(std::max(len, 0)));
    OPENSSL_free(out);
    return der;
  }
};

// The DER request `openssl ocsp -reqout` writes for the leaf.
std::string openssl_ocsp_request(const Pki& pki) {
  // The process id keeps test processes running side by side from overwriting or removing each
  // other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("relay-ocsp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary and closes at the end of the statement, so the certificate is fully
  // on disk before the openssl command reads it.
  std::ofstream(dir / "ca.pem") << dravik_test::to_pem(pki.root.der);
  std::ofstream(dir / "leaf.pem") << dravik_test::to_pem(pki.leaf.der);
  // No responder address is given, so the command only writes the request and contacts nobody.
  const std::string cmd = "openssl ocsp -issuer " + (dir / "ca.pem").string() + " -cert " + (dir / "leaf.pem").string() +
                          " -reqout " + (dir / "req.der").string() + " 2>&1";
  auto out = dravik_test::command_output_lines(cmd);
  std::ifstream in(dir / "req.der", std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // This only marks the test as failed and carries on. If the command wrote nothing, the caller
  // receives an empty request.
  EXPECT_TRUE(out && out->status == 0);
  return der;
}

TEST(FetchRelay, RefusalsComeBeforeAnyFetch) {
  auto fetcher = std::make_shared<RecordingFetcher>();
  vc::RelayContext context;
  context.now_unix = kNow;
  context.fetcher = fetcher;
  const Pki pki;
  const std::string request = openssl_ocsp_request(pki);
  ASSERT_FALSE(request.empty());
  const std::string host = "http://ocsp.ca.test/";
  // Fills the address up to the limit exactly. The host part is 20 bytes, so 2028 letters bring it
  // to 2048, and one more letter in the table below tips it over.
  const std::string long_url = host + std::string(vc::kRelayAddressLimit - host.size(), 'a');

  struct Case {
    std::string what;
    std::string payload;
    std::uint32_t number;
    std::optional<FetchFailure> failure;  // none: handed to the fetcher
  };
  // Limits are tested in pairs, the last accepted value beside the first refused one: request 256
  // and 257, address of 2048 and 2049 bytes. The OCSP request must fill its field exactly, so one
  // byte more or one byte less is refused. Unreadable JSON and unknown keys give BadResponse,
  // while limits and unacceptable requests give HostNotAllowed.
  const std::vector<Case> cases = {
      {"request 256", ask(host), 256, std::nullopt},
      {"request 257", ask(host), 257, FetchFailure::HostNotAllowed},
      {"not JSON", "{", 1, FetchFailure::BadResponse},
      {"unknown key", R"({"url":"http://a.test/","ocsp_request":null,"timeout_ms":1,"x":1})", 1, FetchFailure::BadResponse},
      {"address of 2048 bytes", ask(long_url), 1, std::nullopt},
      {"address of 2049 bytes", ask(long_url + "a"), 1, FetchFailure::HostNotAllowed},
      {"openssl request", ask(host, request), 1, std::nullopt},
      {"openssl request plus a byte", ask(host, request + std::string(1, '\0')), 1, FetchFailure::HostNotAllowed},
      {"openssl request cut short", ask(host, request.substr(0, request.size() - 1)), 1, FetchFailure::HostNotAllowed},
      {"not a request", ask(host, std::string("\x30\x03\x02\x01\x01", 5)), 1, FetchFailure::HostNotAllowed},
      {"empty request", ask(host, std::string()), 1, FetchFailure::HostNotAllowed},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the count of one below speaks of this case alone.
    fetcher->calls.clear();
    const vc::RelayReply reply = vc::verify_child_relay(&context, c.payload, c.number, kPlenty);
    if (c.failure) {
      expect_failure(reply, *c.failure, c.what);
      EXPECT_TRUE(fetcher->calls.empty()) << c.what;
    } else {
      EXPECT_EQ(reply.kind, vc::FrameKind::FetchBody) << c.what;
      EXPECT_EQ(reply.payload, "body") << c.what;
      ASSERT_EQ(fetcher->calls.size(), 1u) << c.what;
    }
  }
  // The OCSP request passes on unchanged.
  fetcher->calls.clear();
  vc::verify_child_relay(&context, ask(host, request), 1, kPlenty);
  ASSERT_EQ(fetcher->calls.size(), 1u);
  EXPECT_EQ(fetcher->calls[0].der, request);

  // No context: online checking is not set up for this run.
  expect_failure(vc::verify_child_relay(nullptr, ask(host), 1, kPlenty), FetchFailure::HostNotAllowed, "no context");
  // Cancelled: the cancel frame, whatever the request.
  context.cancelled->store(true);
  fetcher->calls.clear();
  // Both the broken payload and number 300 would be refused on their own. Getting Cancelled
  // instead shows that the cancel flag is looked at before either of them.
  const vc::RelayReply cancelled = vc::verify_child_relay(&context, "{", 300, kPlenty);
  EXPECT_EQ(cancelled.kind, vc::FrameKind::Cancelled);
  EXPECT_TRUE(cancelled.payload.empty());
  EXPECT_TRUE(fetcher->calls.empty());
}

TEST(FetchRelay, RequestOverTheLimitIsLogged) {
  // The request is number 257, one past the limit. The relay runs in the forked child that
  // capture_log reads from, so the log text is all that comes back to be checked.
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::verify_child=warn", [] {
    vc::RelayContext context;
    context.fetcher = std::make_shared<RecordingFetcher>();
    vc::verify_child_relay(&context, ask("http://ocsp.ca.test/"), 257, kPlenty);
  });
  EXPECT_NE(log.find("dogrulama cocugu: istek siniri asildi"), std::string::npos) << log;
}

// The fetcher should receive the smallest of the asked time, 20000 ms and the time left. Asking
// 60000 with 3000 left gives 3000, and asking 2000 with 3000 left gives 2000.
TEST(FetchRelay, TimeoutIsTheSmallestOfAskCapAndRunTime) {
  auto fetcher = std::make_shared<RecordingFetcher>();
  vc::RelayContext context;
  context.fetcher = fetcher;
  struct Case {
    std::uint64_t asked_ms;
    std::chrono::milliseconds remaining;
    std::chrono::milliseconds expected;
  };
  // The largest 64-bit value would turn negative if it were converted to signed milliseconds
  // before the cap was applied, and it must come out as 20000 ms. With no time left the fetch is
  // still handed on, with a timeout of zero.
  const std::vector<Case> cases = {
      {60000, kPlenty, 20000ms}, {20500, kPlenty, 20000ms}, {1500, kPlenty, 1500ms},
      {60000, 3000ms, 3000ms},   {2000, 3000ms, 2000ms},    {18446744073709551615ULL, kPlenty, 20000ms},
      {5000, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    fetcher->calls.clear();
    // The asked time is part of the address to keep the cases apart. The recorded body is not a
    // CRL, so with one shared address the fourth case would be refused by the retry cap. 60000
    // appears twice, which is still under three.
    vc::verify_child_relay(&context, ask("http://crl.ca.test/" + std::to_string(c.asked_ms), std::nullopt, c.asked_ms),
                           1, c.remaining);
    ASSERT_EQ(fetcher->calls.size(), 1u);
    EXPECT_EQ(fetcher->calls[0].timeout, c.expected) << c.asked_ms << " with " << c.remaining.count() << " ms left";
  }
}

TEST(FetchRelay, FailuresAndBodiesBecomeReplyFrames) {
  auto fetcher = std::make_shared<RecordingFetcher>();
  vc::RelayContext context;
  context.fetcher = fetcher;
  const Pki pki;
  const std::string request = openssl_ocsp_request(pki);
  // These asks carry an OCSP request, so the failures come out of fetch_ocsp. Each one must reach
  // the child as its own byte.
  for (FetchFailure f : {FetchFailure::HostNotAllowed, FetchFailure::Offline, FetchFailure::NoResponse,
                         FetchFailure::BadResponse}) {
    fetcher->answer = std::unexpected(f);
    expect_failure(vc::verify_child_relay(&context, ask("http://ocsp.ca.test/", request), 1, kPlenty),
                   f, std::string(dravik_qes_core::verify::online::fetch_failure_name(f)));
  }
  // The body limit is inclusive: exactly 20 MiB passes whole, and one byte more turns the entire
  // answer into BadResponse, not a shortened body. The two sizes use different addresses so that
  // neither affects the other's retry count.
  fetcher->answer = std::string(vc::kRelayBodyLimit, 'b');
  const vc::RelayReply whole = vc::verify_child_relay(&context, ask("http://crl.ca.test/a.crl"), 1, kPlenty);
  EXPECT_EQ(whole.kind, vc::FrameKind::FetchBody);
  EXPECT_EQ(whole.payload.size(), vc::kRelayBodyLimit);
  fetcher->answer = std::string(vc::kRelayBodyLimit + 1, 'b');
  expect_failure(vc::verify_child_relay(&context, ask("http://crl.ca.test/b.crl"), 1, kPlenty),
                 FetchFailure::BadResponse, "body over 20 MiB");
}

// The relay with the parent's fetcher against a loopback certificate authority.
class RelayOverLoopback : public ::testing::Test {
 protected:
  // The members exist before this body runs, so the server is already up. Each test gets a fresh
  // fixture and therefore starts with an empty cache and no counted failures.
  RelayOverLoopback() {
    context.now_unix = kNow;
    context.fetcher = std::make_shared<vo::ParentRevocationFetcher>(ts::loopback_fetch_policy({"crl.ca.test", "ocsp.ca.test"}));
  }
  // The port is only known once the server is running, so addresses are put together here and not
  // kept as constants. The name must be one of the two given to the fetch policy.
  std::string url(const std::string& path, const std::string& name = "crl.ca.test") const {
    return "http://" + name + ":" + std::to_string(host.port()) + path;
  }
  // Every ask goes out as request number 1 with plenty of time, so neither the request limit nor
  // the run time interferes with the caching and retry tests.
  vc::RelayReply relay(const std::string& address, std::optional<std::string> ocsp = std::nullopt) {
    return vc::verify_child_relay(&context, ask(address, std::move(ocsp)), 1, kPlenty);
  }
  ts::RevocationHost host;
  vc::RelayContext context;
  Pki pki;
};

TEST_F(RelayOverLoopback, OcspAnswerArrivesByteForByte) {
  const std::string request = openssl_ocsp_request(pki);
  std::string answer(4096, '\0');
  // Since 7 is odd, the low byte runs through all 256 values, and 4096 bytes make 16 rounds. For
  // example, index 37 gives 259, stored as 3. Zero bytes and high bytes are included, so any
  // handling of the body as text would show. The content is no real OCSP answer, and the relay
  // passes it on regardless.
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>(i * 7);
  host.answer("/ocsp", {200, answer});
  const vc::RelayReply reply = relay(url("/ocsp", "ocsp.ca.test"), request);
  EXPECT_EQ(reply.kind, vc::FrameKind::FetchBody);
  EXPECT_EQ(reply.payload, answer);
  const auto seen = host.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, request);
}

TEST_F(RelayOverLoopback, CachedCrlIsServedWithoutAnotherGet) {
  const std::string crl = pki.crl(kNow + 86400);
  host.answer("/ca.crl", {200, crl});
  // The third address differs only in the case of scheme and host, which carry no meaning in a
  // URL, so it must find the same cache entry. The path keeps its case.
  for (const std::string& address : {url("/ca.crl"), url("/ca.crl"), "HTTP://CRL.CA.TEST:" + std::to_string(host.port()) + "/ca.crl"}) {
    const vc::RelayReply reply = relay(address);
    EXPECT_EQ(reply.kind, vc::FrameKind::FetchBody) << address;
    EXPECT_EQ(reply.payload, crl) << address;
  }
  EXPECT_EQ(host.count("/ca.crl"), 1u);
  EXPECT_EQ(context.crl_cache->entries(), 1u);
  // Only the body is counted as stored, not the address it is filed under.
  EXPECT_EQ(context.crl_cache->stored_bytes(), crl.size());

  // PEM is a CRL too.
  host.answer("/pem.crl", {200, crl_pem(crl)});
  // The first ask fetches and the second must come from the cache, which only happens if the relay
  // recognised the PEM text as a current CRL.
  EXPECT_EQ(relay(url("/pem.crl")).kind, vc::FrameKind::FetchBody);
  EXPECT_EQ(relay(url("/pem.crl")).kind, vc::FrameKind::FetchBody);
  EXPECT_EQ(host.count("/pem.crl"), 1u);
}

TEST_F(RelayOverLoopback, StaleOrOpenEndedCrlIsReturnedButNotKept) {
  const std::string stale = pki.crl(kNow - 1);
  const std::string open_ended = pki.open_ended_crl();
  ASSERT_FALSE(open_ended.empty());
  host.answer("/stale.crl", {200, stale});
  host.answer("/open.crl", {200, open_ended});
  for (const auto& [path, body] : {std::pair{std::string("/stale.crl"), stale}, std::pair{std::string("/open.crl"), open_ended}}) {
    // Asking twice is what tells the two apart: a kept CRL would leave the server's count at 1,
    // and these must reach 2.
    for (int i = 0; i < 2; ++i) {
      const vc::RelayReply reply = relay(url(path));
      EXPECT_EQ(reply.kind, vc::FrameKind::FetchBody) << path;
      EXPECT_EQ(reply.payload, body) << path;
    }
    EXPECT_EQ(host.count(path), 2u) << path;
  }
  EXPECT_EQ(context.crl_cache->entries(), 0u);
  // A CRL just current at the parent's now is kept.
  host.answer("/edge.crl", {200, pki.crl(kNow)});
  relay(url("/edge.crl"));
  relay(url("/edge.crl"));
  EXPECT_EQ(host.count("/edge.crl"), 1u);
}

// The log is read from a forked child; the server and the fetcher are made there too, so that no thread of this
// process can leave a lock taken in the child's copy (the child's lookups would wait on it until they time out).
TEST(RelayOverLoopbackLog, ThreeNonCrlAnswersUseUpTheAddress) {
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::verify_child=warn", [&] {
    ts::RevocationHost host;
    vc::RelayContext context;
    context.now_unix = kNow;
    context.fetcher =
        std::make_shared<vo::ParentRevocationFetcher>(ts::loopback_fetch_policy({"crl.ca.test", "ocsp.ca.test"}));
    const std::string address = "http://crl.ca.test:" + std::to_string(host.port()) + "/html.crl";
    // The status is 200, so the fetch itself succeeds and only the content shows that this is not
    // a CRL.
    host.answer("/html.crl", {200, "<html>bakim</html>"});
    for (int i = 0; i < 3; ++i) {
      const vc::RelayReply r = vc::verify_child_relay(&context, ask(address), 1, kPlenty);
      // A gtest failure inside the forked child would not reach this process, so results are
      // printed to stderr and searched for in the captured text. The first three answers are still
      // handed over as bodies, although they are not CRLs.
      if (r.kind != vc::FrameKind::FetchBody) std::fprintf(stderr, "unexpected reply %d\n", i);
    }
    const vc::RelayReply fourth = vc::verify_child_relay(&context, ask(address), 1, kPlenty);
    // Prints the frame kind and the first payload byte, with -1 standing for an empty payload.
    std::fprintf(stderr, "fourth=%d/%d\n", static_cast<int>(fourth.kind), fourth.payload.empty() ? -1 : fourth.payload[0]);
    // Three GETs reached the server, the fourth was never sent.
    std::fprintf(stderr, "gets=%zu\n", host.count("/html.crl"));
  });
  EXPECT_EQ(log.find("unexpected reply"), std::string::npos) << log;
  EXPECT_NE(log.find("dogrulama crl: CRL_UNCACHEABLE_RETRY_CAP"), std::string::npos) << log;
  // The same refusal that ValidCrlResetsTheRetryCount checks by name: a FetchError frame whose
  // single byte is BadResponse plus one.
  EXPECT_NE(log.find("fourth=5/4"), std::string::npos) << log;
  // The newline is part of the search so that a count such as 30 could not match.
  EXPECT_NE(log.find("gets=3\n"), std::string::npos) << log;
}

// The cap counts non-CRL answers in a row, not in total. Two bad answers, then a CRL that sets the
// count back to zero, then three more bad ones that are still handed over. The seventh ask is
// refused without a GET, which leaves six at the server. Without the reset the count would reach
// three at the fourth ask and the fifth would be refused.
TEST_F(RelayOverLoopback, ValidCrlResetsTheRetryCount) {
  const std::string stale = pki.crl(kNow - 1);  // a CRL, but not one to keep: each request fetches again
  host.answer("/flaky.crl", {200, "nope"});
  relay(url("/flaky.crl"));
  relay(url("/flaky.crl"));
  host.answer("/flaky.crl", {200, stale});
  EXPECT_EQ(relay(url("/flaky.crl")).payload, stale);
  host.answer("/flaky.crl", {200, "nope"});
  relay(url("/flaky.crl"));
  relay(url("/flaky.crl"));
  const vc::RelayReply fifth_error = relay(url("/flaky.crl"));
  EXPECT_EQ(fifth_error.kind, vc::FrameKind::FetchBody) << "two failures after the reset leave one more try";
  expect_failure(relay(url("/flaky.crl")), FetchFailure::BadResponse, "after three in a row");
  EXPECT_EQ(host.count("/flaky.crl"), 6u);
}

TEST_F(RelayOverLoopback, RedirectIsNotFollowed) {
  host.answer("/moved.crl", {302, "", {{"Location", "/ca.crl"}}});
  // The target holds a perfectly good CRL, so a followed redirect would succeed and show up both
  // in the reply and in the count.
  host.answer("/ca.crl", {200, pki.crl(kNow + 86400)});
  expect_failure(relay(url("/moved.crl")), FetchFailure::BadResponse, "302");
  EXPECT_EQ(host.count("/ca.crl"), 0u);
}

}  // namespace
