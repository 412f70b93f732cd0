// Online revocation checks against real peers on 127.0.0.1: `openssl ocsp -index … -port` for the signer's
// responder and the kit CRL server for its distribution point, reached by a plain HTTP fetcher.
#include <gtest/gtest.h>

#include <ctime>

#include "lta/lta_fixture.h"
#include "net/connect_failure.h"
#include "net/http_client.h"
#include "verify/online/online_context.h"
#include "verify/online/online_notes.h"
#include "verify/online/revocation_check.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace o = dravik_qes_core::verify::online;
namespace net = dravik_qes_core::net;
using lta_test::Bytes;
using o::FetchFailure;
using R = v::RevocationUncheckedReason;

// Fetches over HTTP with no address rules: the peers of these tests listen on loopback only.
class LoopbackFetcher final : public o::RevocationFetcher {
 public:
  // OCSP over HTTP sends the DER request as the body of a POST with this content type, which is
  // how the responder recognises it. A CRL needs just its address.
  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view der,
                                                      std::chrono::milliseconds timeout) override {
    net::Request r;
    r.method = "POST";
    r.url = std::string(address);
    r.headers = {{"Content-Type", "application/ocsp-request"}};
    r.body = std::string(der);
    return send(r, timeout);
  }
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address, std::chrono::milliseconds timeout) override {
    net::Request r;
    r.url = std::string(address);
    return send(r, timeout);
  }
  int calls = 0;

 private:
  // Makes a new client for each request and reduces the result to a body or one failure. A
  // connection that could not be made becomes Offline; other transport errors, and a client that
  // cannot be created, become NoResponse.
  std::expected<std::string, FetchFailure> send(const net::Request& r, std::chrono::milliseconds timeout) {
    ++calls;
    net::ClientSettings s;
    s.protocols = "http";
    s.timeout = timeout;
    s.proxy = std::string();
    auto client = net::HttpClient::create(s);
    if (!client) return std::unexpected(FetchFailure::NoResponse);
    auto answer = client->send(r);
    if (!answer) return std::unexpected(net::is_connect_failure(answer.error()) ? FetchFailure::Offline : FetchFailure::NoResponse);
    // Here the peer did answer, so the failure is BadResponse: a 404, or a redirect that arrives
    // as a 3xx status, lands here, as does a body that the capped read refuses.
    if (answer->status < 200 || answer->status > 299) return std::unexpected(FetchFailure::BadResponse);
    auto body = net::read_body_capped(*answer);
    if (!body) return std::unexpected(FetchFailure::BadResponse);
    return *body;
  }
};

// Formats in UTC whatever the zone of the machine, as the Z at the end of both formats requires.
// The longer format gives 15 characters, so the buffer has room; strftime leaves the content
// undefined when it does not fit.
std::string utc_text(std::int64_t when, const char* format) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The order of steps matters: the port is chosen in SetUp, its address is written into the signer
// certificate, and only then does a test start the responder on that port.
class RealResponders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real time is needed because the responder stamps its answers from the system clock; with
    // a fixed time as in the scripted tests they would look stale or made in the future.
    now = lta_test::now();
    // An hour back gives room for events between the signature and the query, such as a revocation
    // at now - 1800.
    reference = now - 3600;
    root = dravik_test::make_root("Deneme Kok", now - 30 * 86400, now + 3650 * 86400);
    dravik_test::CertSpec c;
    c.subject = {{"C", "TR"}, {"CN", "Deneme Ara CA"}};
    c.not_before = now - 30 * 86400;
    c.not_after = now + 3650 * 86400;
    c.extensions = dravik_test::ca_extensions();
    ca = dravik_test::issue(root, c);
    port = lta_test::free_port();
  }
  // The signer is valid from one day ago, so the reference time lies within its validity. The
  // endpoints are added to the usual leaf extensions; with none given, no revocation address is
  // added.
  dravik_test::Issued leaf(const std::vector<std::pair<std::string, std::string>>& endpoints) {
    dravik_test::CertSpec l;
    l.subject = {{"C", "TR"}, {"CN", "Deneme Imzaci"}};
    l.not_before = now - 86400;
    l.not_after = now + 300 * 86400;
    l.extensions = dravik_test::leaf_extensions();
    for (const auto& e : endpoints) l.extensions.push_back(e);
    return dravik_test::issue(ca, l);
  }
  std::string ocsp_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  // A new context for each call means a new cache and new budgets, so a second check in the same
  // test cannot be served from the first.
  o::SignerRevocation check(const dravik_test::Issued& signer, bool crl_first = false) {
    o::OnlineContext context = o::online_context_new(fetcher, nullptr, now);
    context.crl_first = crl_first;
    // The budgets' clock stands still: a slow machine must not turn an answer into TIME_LIMIT.
    const auto at = std::chrono::steady_clock::now();
    context.clock = std::make_shared<const o::OnlineClock>([at] { return at; });
    const o::OnlineContextInstalled installed(&context);
    const std::vector<Bytes> path = {signer.der, ca.der, root.der};
    // Both lists of embedded data are empty, so the status can come from the online answer alone.
    return o::online_revocation_check({path, false, true}, {}, {}, reference);
  }

  std::int64_t now = 0, reference = 0;
  dravik_test::Issued root, ca;
  std::uint16_t port = 0;
  dravik_test::TempDir dir;
  std::shared_ptr<LoopbackFetcher> fetcher = std::make_shared<LoopbackFetcher>();
};

TEST_F(RealResponders, GoodFromOpensslOcsp) {
  const auto signer = leaf({{"authorityInfoAccess", "OCSP;URI:" + ocsp_url()}});
  // The signer's certificate is given to the responder as one it knows, which makes the answer
  // good. Compare the unknown-serial test, where a different certificate is given.
  lta_test::OcspResponder responder(dir.path(), ca, {signer.der}, port);
  ASSERT_TRUE(responder.running());
  const auto r = check(signer);
  EXPECT_EQ(r.entry.status, v::RevocationStatus::Good);
  EXPECT_EQ(r.source, v::RevocationSource::Online);
  // Exact, because it is the context's now and not a reading of the clock.
  EXPECT_EQ(r.checked_at, now);
  ASSERT_TRUE(r.response_at);
  // The responder sets this time itself, so the test gives a lower bound with five minutes of
  // slack instead of an exact second.
  EXPECT_GE(*r.response_at, now - 300);
  EXPECT_FALSE(r.unchecked_reason);
}

TEST_F(RealResponders, KeyCompromiseBeforeTheSignatureFromOpensslOcsp) {
  const auto signer = leaf({{"authorityInfoAccess", "OCSP;URI:" + ocsp_url()}});
  // The serial must be written as the responder's index writes it, or the line below would not
  // match the certificate asked about and the answer would be unknown.
  const std::string serial = lta_test::index_serial(signer.der);
  // Revoked after the reference time, the key compromised a day before it.
  const std::string line = "R\t351231235959Z\t" + utc_text(now - 1800, "%y%m%d%H%M%SZ") + ",keyTime," +
                           utc_text(reference - 86400, "%Y%m%d%H%M%SZ") + "\t" + serial + "\tunknown\t/CN=Iptal " + serial;
  // The list of known certificates is empty because the handwritten line is the signer's record.
  // Its keyTime reason carries the invalidity date, which the responder passes on with the key
  // compromise. Revoked at now - 1800, the certificate falls half an hour after the reference
  // time.
  lta_test::OcspResponder responder(dir.path(), ca, {}, port, {line});
  ASSERT_TRUE(responder.running());
  const auto r = check(signer);
  ASSERT_EQ(r.entry.status, v::RevocationStatus::RevokedAfterPoe);
  EXPECT_EQ(r.source, v::RevocationSource::Online);
  EXPECT_TRUE(r.entry.key_compromise);
  EXPECT_TRUE(r.key_untrusted_before);
  const o::SignerNote note = o::online_signer_note({v::Indication::TotalPassed, v::SubIndication::None, std::nullopt}, r, true);
  EXPECT_EQ(note.indication, v::Indication::Indeterminate);
  EXPECT_EQ(note.sub_indication, v::SubIndication::RevokedNoPoe);
  ASSERT_TRUE(note.text);
  // Only the start is compared: the rest of the text contains a date that depends on the day the
  // test runs.
  EXPECT_TRUE(note.text->starts_with(o::kKeyUntrustedBeforeText)) << *note.text;
}

TEST_F(RealResponders, UnknownSerialFromOpensslOcsp) {
  const auto signer = leaf({{"authorityInfoAccess", "OCSP;URI:" + ocsp_url()}});
  // Issued by the same CA and placed in the index in the signer's stead. The responder can
  // therefore answer for this CA, but does not know the serial it is asked about.
  const auto other = leaf({});
  lta_test::OcspResponder responder(dir.path(), ca, {other.der}, port);
  ASSERT_TRUE(responder.running());
  EXPECT_EQ(check(signer).unchecked_reason, R::CertUnknown);
}

TEST_F(RealResponders, CrlFromTheLoopbackServer) {
  dravik_test::CrlServer crls;
  crls.serve("/fresh.crl", dravik_test::make_crl(ca.subject, ca.key, now - 60, now + 86400), dravik_test::CrlServe::Der);
  // The stale list ended 3480 seconds before now but was made after the reference time, so age is
  // its one defect. It is served as PEM, and ResponseStale instead of UnverifiedResponse shows
  // that this form was read as well.
  crls.serve("/stale.crl", dravik_test::make_crl(ca.subject, ca.key, reference + 60, reference + 120),
             dravik_test::CrlServe::Pem);
  const auto fresh = leaf({{"crlDistributionPoints", "URI:" + crls.url("/fresh.crl")}});
  // These signers are given a distribution point and no OCSP address, so the CRL is what decides
  // the result.
  const auto good = check(fresh, true);
  EXPECT_EQ(good.entry.status, v::RevocationStatus::Good);
  EXPECT_EQ(good.source, v::RevocationSource::Online);
  const auto stale = leaf({{"crlDistributionPoints", "URI:" + crls.url("/stale.crl")}});
  EXPECT_EQ(check(stale, true).unchecked_reason, R::ResponseStale);
  // One request for each list: a stale answer is not fetched a second time in the hope of a newer
  // one.
  EXPECT_EQ(crls.requests("/fresh.crl"), 1u);
  EXPECT_EQ(crls.requests("/stale.crl"), 1u);
}

}  // namespace
