// The time-stamping client objects: the address table as the kit authority sees it, the archive worker over
// the loopback product server, and the recording and prefetched clients.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/loopback_tls.h"
#include "kit/tsa_server.h"
#include "pades/tsa.h"
#include "support/openssl_tsa.h"
#include "support/product_server.h"
#include "support/scratch_home.h"
#include "trust/anchors.h"
#include "tsa/archive_timestamp.h"
#include "tsa/client_objects.h"
#include "util/base64.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using namespace dravik_zozo_derez::testsupport;
using Bytes = std::vector<std::uint8_t>;
namespace pades = dravik_qes_core::pades;

// Thirty-two bytes of 0x5A, which is "5a" repeated 32 times in hex; the proxy test below builds
// that same text to compare with the body the server receives.
const Bytes kDigest(32, 0x5A);
constexpr std::array<std::uint8_t, 8> kNonce = {1, 2, 3, 4, 5, 6, 7, 8};

// The digest and the nonce are both fixed, so repeated calls give the same bytes. The tests use
// this to compare what an authority received with a freshly built request.
Bytes tsq() {
  auto r = pades::build_tsq(kDigest, std::span<const std::uint8_t>(kNonce));
  EXPECT_TRUE(r.has_value());
  return *r;
}

TEST(DirectTsaAddress, SplitTable) {
  struct Row {
    const char* address;
    std::string expected;  // "tls host port path" or the error's debug form
  };
  // The scheme is matched without regard to case, and an address without "://" is plain. Missing
  // ports become 80 or 443, and a missing path becomes "/". The host ends where the path begins,
  // so "://" inside a path is not taken for a scheme. The last colon separates the port: "a:b:81"
  // gives host "a:b" and port 81. One leading plus and leading zeros are accepted, so "+8443" is
  // 8443 and "00080" is 80, while a minus, a second plus or a value above 65535 is an invalid
  // port.
  const std::vector<Row> rows = {
      {"http://tsa.test/x", "plain tsa.test 80 /x"},
      {"https://tsa.test/x", "tls tsa.test 443 /x"},
      {"HtTpS://tsa.test", "tls tsa.test 443 /"},
      {"HTTP://tsa.test:8080", "plain tsa.test 8080 /"},
      {"tsa.test:3180", "plain tsa.test 3180 /"},
      {"tsa.test", "plain tsa.test 80 /"},
      {"https://tsa.test:+8443/a?b=c#d", "tls tsa.test 8443 /a?b=c#d"},
      {"http://tsa.test:00080/", "plain tsa.test 80 /"},
      {"http://tsa.test:0/", "plain tsa.test 0 /"},
      {"http://tsa.test:65535/", "plain tsa.test 65535 /"},
      {"http://a:b:81/p:q", "plain a:b 81 /p:q"},
      {"http://tsa.test/a://b", "plain tsa.test 80 /a://b"},
      {"ftp://tsa.test/", R"(Transport("unsupported scheme"))"},
      {"httpx://tsa.test/", R"(Transport("unsupported scheme"))"},
      {"://tsa.test/", R"(Transport("unsupported scheme"))"},
      {":8080", R"(Transport("empty host"))"},
      {"http://:8080/x", R"(Transport("empty host"))"},
      {"http:///x", R"(Transport("empty host"))"},
      {"", R"(Transport("empty host"))"},
      {"http://tsa.test:/", R"(Transport("invalid port"))"},
      {"http://tsa.test:65536/", R"(Transport("invalid port"))"},
      {"http://tsa.test:99999999999999999999/", R"(Transport("invalid port"))"},
      {"http://tsa.test:+/", R"(Transport("invalid port"))"},
      {"http://tsa.test:-1/", R"(Transport("invalid port"))"},
      {"http://tsa.test:-/", R"(Transport("invalid port"))"},
      {"http://tsa.test:8o/", R"(Transport("invalid port"))"},
      {"http://tsa.test:++1/", R"(Transport("invalid port"))"},
  };
  for (const auto& r : rows) {
    auto a = direct_tsa_address(r.address);
    // Success and failure are folded into one string, so a single column of the table can hold
    // either outcome.
    const std::string got = a ? (a->tls ? "tls " : "plain ") + a->host + " " + std::to_string(a->port) + " " + a->path
                              : a.error().debug();
    EXPECT_EQ(got, r.expected) << r.address;
  }
}

TEST(TsaClientForUrl, AsTheAuthoritySeesIt) {
  ScratchHome home;
  const auto tls = dravik_test::make_loopback_tls();
  dravik_test::write_pem(home.path() / "ca.pem", tls.ca_pem);
  const std::string ca = (home.path() / "ca.pem").string();
  dravik_test::KitTsa plain(dravik_test::make_tsa_identity());
  // Only this authority is given the TLS identity; the other one speaks plain HTTP. Both stay up
  // through the whole test, so their request lists keep growing from row to row.
  dravik_test::KitTsa secure(dravik_test::make_tsa_identity(), &tls);
  const std::string pp = std::to_string(plain.port());
  const std::string sp = std::to_string(secure.port());
  struct Row {
    std::string address;
    dravik_test::KitTsa* kit;
    std::string request_line;
  };
  const std::vector<Row> rows = {
      {"http://127.0.0.1:" + pp + "/ts?a=1&b=%20x", &plain, "POST /ts?a=1&b=%20x HTTP/1.1"},
      {"127.0.0.1:" + pp, &plain, "POST / HTTP/1.1"},
      {"HTTP://127.0.0.1:+" + pp + "/x", &plain, "POST /x HTTP/1.1"},
      {"https://127.0.0.1:" + sp + "/guvenli", &secure, "POST /guvenli HTTP/1.1"},
      {"HTTPS://127.0.0.1:" + sp, &secure, "POST / HTTP/1.1"},
  };
  for (const auto& r : rows) {
    // The CA file is passed for the plain rows too, where it must do no harm.
    auto client = tsa_client_for_url(TsaEndpoint{TsaEndpoint::Direct{r.address, ca}});
    ASSERT_TRUE(client.has_value()) << r.address << ": " << client.error();
    ASSERT_NE(*client, nullptr);
    EXPECT_TRUE((*client)->use_nonce());
    auto reply = (*client)->request(tsq());
    ASSERT_TRUE(reply.has_value()) << r.address << ": " << reply.error().debug();
    EXPECT_TRUE(pades::parse_tsr(*reply).has_value()) << r.address;
    const std::string head = r.kit->request_heads().back();
    // The query and its escapes must arrive exactly as typed, and the Host header must follow at
    // once and carry no port, although the authority listens on a non-standard one.
    EXPECT_TRUE(head.starts_with(r.request_line + "\r\nHost: 127.0.0.1\r\n")) << r.address << "\n" << head;
    EXPECT_EQ(r.kit->requests().back(), tsq()) << r.address;
  }
  // Three plain rows and two TLS rows: each call to request reached its authority exactly once.
  EXPECT_EQ(plain.requests().size(), 3u);
  EXPECT_EQ(secure.requests().size(), 2u);

  // The direct client checks the authority with the built-in timestamp anchors first.
  auto client = tsa_client_for_url(TsaEndpoint{TsaEndpoint::Direct{"http://127.0.0.1:" + pp, ca}});
  ASSERT_TRUE(client.has_value());
  auto anchors = (*client)->trust_anchors();
  ASSERT_TRUE(anchors.has_value());
  const auto builtin = dravik_qes_core::trust::timestamp_anchor_set();
  // More anchors may follow the built-in ones, but those have to come first and in the same order.
  // The size check also keeps std::equal from reading past the end of a shorter list.
  ASSERT_GE(anchors->size(), builtin.size());
  EXPECT_TRUE(std::equal(builtin.begin(), builtin.end(), anchors->begin()));

  // Refusals build nothing and say why in the debug form.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {":" + pp, R"(Transport("empty host"))"},
      {"127.0.0.1:", R"(Transport("invalid port"))"},
      {"127.0.0.1:70000", R"(Transport("invalid port"))"},
      {"ftp://127.0.0.1:" + pp, R"(Transport("unsupported scheme"))"},
  };
  for (const auto& [address, text] : refused) {
    auto c = tsa_client_for_url(TsaEndpoint{TsaEndpoint::Direct{address, ca}});
    ASSERT_FALSE(c.has_value()) << address;
    EXPECT_EQ(c.error(), text) << address;
  }
  // Still the three requests from the table above, so the refused addresses caused no traffic.
  EXPECT_EQ(plain.requests().size(), 3u);

  // No endpoint is a valid choice and not an error: the call succeeds and holds a null pointer. A
  // caller has to check for both before using the client.
  auto none = tsa_client_for_url(TsaEndpoint{TsaEndpoint::None{}});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
}

TEST(TsaClientForUrl, HttpsAuthorityIsNeverReachedInTheClear) {
  ScratchHome home;
  dravik_test::KitTsa plain(dravik_test::make_tsa_identity());
  // A plain authority behind an https address: the TLS handshake fails, nothing is sent in the clear.
  auto client = tsa_client_for_url(
      TsaEndpoint{TsaEndpoint::Direct{"https://127.0.0.1:" + std::to_string(plain.port()) + "/", std::nullopt}});
  ASSERT_TRUE(client.has_value());
  auto reply = (*client)->request(tsq());
  ASSERT_FALSE(reply.has_value());
  // The failed handshake must come back as a transport error, and the empty request list below
  // shows that there was no second attempt over plain HTTP.
  EXPECT_TRUE(std::holds_alternative<TsaClientError::Transport>(reply.error().v)) << reply.error().debug();
  EXPECT_TRUE(plain.requests().empty());
}

TEST(ProxyArchiveRequester, ThroughTheProductServer) {
  ProductServer server;
  OpensslTsa tsa;
  server.add_account(ModelAccount{.email = "ali@x.com", .password = "p"});
  // One fixed token for every request, so that the two roads can be compared byte for byte.
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "5a";
  const std::string fixed = dravik_qes_core::util::base64_encode(OpensslTsa::token_of(tsa.reply_for_digest(hex)));
  // The hash is ignored, so the client's reply and the later direct exchange carry the same token.
  // Tokens made afresh could differ and would spoil the comparison.
  server.set_rfc3161_source([fixed](const std::string&) { return fixed; });
  const std::string token = server.issue_access_token("ali@x.com");
  // The two trailing slashes on the origin must not reach the request path: the server is later
  // asked for requests to the path with single slashes.
  auto client = tsa_client_for_url(TsaEndpoint{TsaEndpoint::Proxy{ProxyEndpoint{server.origin() + "//", server.ca_file()}, token}});
  ASSERT_TRUE(client.has_value());
  // The factory wraps the real client in a recorder, so the archive client is found one level
  // down. The reference cast throws if the wrapper is missing, while the pointer cast gives null,
  // which the next assertion catches.
  auto& recording = dynamic_cast<RecordingTsaRequester&>(**client);
  auto* archive = dynamic_cast<const ProxyArchiveRequester*>(&recording.inner());
  ASSERT_NE(archive, nullptr);
  // The body sent to the server holds nothing but the hash, so a nonce would have no way to
  // travel.
  EXPECT_FALSE((*client)->use_nonce());
  EXPECT_EQ((*client)->trust_anchors(), std::optional(dravik_qes_core::trust::kamusm_anchor_set()));

  auto reply = (*client)->request(tsq());
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  const auto requests = server.requests_to("/api/v2/auth/rfc3161");
  ASSERT_EQ(requests.size(), 1u);
  // The imprint is taken out of the time-stamp request and sent as lower-case hex; the rest of the
  // request does not go over the wire.
  EXPECT_EQ(requests[0].body, R"({"hash":")" + hex + "\"}");
  // Byte for byte what the archive exchange itself returns for the same imprint.
  auto direct = tsa_archive_timestamp(server.origin() + "/api/v2/auth/rfc3161", token, hex, server.ca_file());
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*reply, *direct);
  EXPECT_TRUE(pades::parse_tsr(*reply).has_value());

  // A request that does not parse fails as parse_tsq says and reaches no server.
  auto bad = (*client)->request(Bytes{0x30, 0x00});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), pades::parse_tsq(Bytes{0x30, 0x00}).error());
  EXPECT_EQ(server.requests_to("/api/v2/auth/rfc3161").size(), 2u);

  // A refused token: one request, Transport "archive TSA_UNAUTHORIZED".
  ProxyArchiveRequester stale(ProxyEndpoint{server.origin(), server.ca_file()}, "bayat");
  auto refused = stale.request(tsq());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug(), R"(Transport("archive TSA_UNAUTHORIZED"))");
  EXPECT_EQ(server.requests_to("/api/v2/auth/rfc3161").size(), 3u);
}

// A client answering from a script, so that the recording wrapper's bookkeeping shows.
class ScriptedRequester : public TsaRequester {
 public:
  std::vector<std::expected<Blob, TsaClientError>> answers;
  std::size_t calls = 0;
  std::optional<std::vector<Blob>> anchors;
  // Each call takes the next answer. One call too many makes at() throw, so an unexpected retry
  // cannot go unnoticed.
  std::expected<Blob, TsaClientError> request(std::span<const std::uint8_t>) override { return answers.at(calls++); }
  bool use_nonce() const override { return true; }
  std::optional<std::vector<Blob>> trust_anchors() override { return anchors; }
  std::optional<std::vector<Blob>> tsa_crls() override { return std::nullopt; }
};

TEST(PrefetchedTsaRequester, ReplaysWhatItWasGiven) {
  const Bytes response = {0x30, 0x03, 0x02, 0x01, 0x00};
  // Without the optional lists, both are reported as absent rather than empty. The request is not
  // looked at, as the empty one shows, and no nonce is wanted, since a reply fetched beforehand
  // cannot echo one chosen later.
  PrefetchedTsaRequester bare(response);
  EXPECT_EQ(bare.request(tsq()).value(), response);
  EXPECT_EQ(bare.request(Bytes{}).value(), response);
  EXPECT_FALSE(bare.use_nonce());
  EXPECT_FALSE(bare.trust_anchors().has_value());
  EXPECT_FALSE(bare.tsa_crls().has_value());
  PrefetchedTsaRequester full(response, std::vector<Bytes>{{1}}, std::vector<Bytes>{{2}, {3}});
  EXPECT_EQ(full.trust_anchors(), std::optional(std::vector<Bytes>{{1}}));
  EXPECT_EQ(full.tsa_crls(), std::optional(std::vector<Bytes>{{2}, {3}}));
}

TEST(RecordingTsaRequester, PassesAnswersThroughAndOffersEmptyListsWithoutAUsableRecord) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  const Bytes granted = kit.respond(tsq());
  auto inner = std::make_unique<ScriptedRequester>();
  // Taken before the move, because the recorder owns the object afterwards. The pointer stays good
  // only while the recorder lives, and the last check still reads the call count through it.
  ScriptedRequester* script = inner.get();
  script->anchors = std::vector<Bytes>{kit.identity().root.der};
  // Used up in this order by the three requests below: a failure, a reply without a token, and
  // bytes that are no reply.
  script->answers = {
      std::unexpected(TsaClientError{TsaClientError::Transport{"connect: refused"}}),
      Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00},
      Bytes{0x01, 0x02},
  };
  RecordingTsaRequester recording(std::move(inner));
  EXPECT_TRUE(recording.use_nonce());
  EXPECT_EQ(recording.trust_anchors(), script->anchors);
  // Nothing recorded yet: an empty list, not an absent one.
  EXPECT_EQ(recording.tsa_crls(), std::optional(std::vector<Bytes>{}));
  // A failure comes back unchanged.
  auto failed = recording.request(tsq());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().debug(), R"(Transport("connect: refused"))");
  // A reply without a token, and bytes that are not a reply at all, come back unchanged too.
  EXPECT_EQ(recording.request(tsq()).value(), (Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00}));
  EXPECT_EQ(recording.tsa_crls(), std::optional(std::vector<Bytes>{}));
  EXPECT_EQ(recording.request(tsq()).value(), (Bytes{0x01, 0x02}));
  EXPECT_EQ(recording.tsa_crls(), std::optional(std::vector<Bytes>{}));
  // Three requests gave three inner calls, so the recorder neither repeats a failed request nor
  // answers one by itself. Asking it for CRL lists did not trigger a request either.
  EXPECT_EQ(script->calls, 3u);
}

}  // namespace
