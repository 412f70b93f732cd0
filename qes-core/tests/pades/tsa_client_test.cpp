// The TSA transport: HTTP answers read as the status line and framing say, against the kit TSA on 127.0.0.1.
#include <gtest/gtest.h>

#include "kit/held_port.h"
#include "kit/tsa_server.h"
#include "pades/tsa.h"
#include "pades/tsa_client.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using Bytes = std::vector<std::uint8_t>;
using E = pades::TsaClientError;

// For another kind of error it returns a text that matches no expected one, so the comparison
// fails and shows what came instead.
std::string transport_text(const E& e) {
  auto* t = std::get_if<E::Transport>(&e.v);
  return t ? t->text : "(not Transport: " + e.debug() + ")";
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Feeds whole answers to the parser without a socket, so framing that a real server would hardly
// send can be tested byte by byte.
TEST(TsaHttpAnswer, FramingTable) {
  struct Case {
    std::string answer;
    std::optional<std::string> body;   // expected body
    std::string error;                  // expected Transport text otherwise
  };
  // The chunk sizes probe the limits of the number. "+2" reads as 2 but a bare sign is bad;
  // "5;name=v" is 5 with its extension ignored. Seventeen digits, 10000000000000000, are 2^64 and
  // do not fit 64 bits, so the size is bad, while ffffffffffffffff fits and must end as an
  // overrun: a bounds check that added it to the position would wrap round.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc", ""},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", std::nullopt, "http status: HTTP/1.1 404 Not Found"},
      {"HTTP/1.1 503 Busy 200\r\n\r\nx", "x", ""},  // "200" anywhere in the line counts
      {"HTTP/1.1 200 OK\r\nContent-Type: x\r\n", std::nullopt, "no header terminator"},
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt, "empty body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", "abcde", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n5;name=v\r\nabcde\r\n+2\r\nfg\r\n0\r\n\r\n", "abcdefg", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", std::nullopt, "empty body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nabc\r\n", std::nullopt, "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+\r\nabc\r\n", std::nullopt, "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-\r\nabc\r\n", std::nullopt, "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nabc\r\n", std::nullopt, "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc\r\n", std::nullopt, "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc\r\n", std::nullopt, "chunk overrun"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc", std::nullopt, "chunk overrun"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", "abc", ""},  // no final chunk: what came
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2", std::nullopt, "chunk size"},
  };
  for (const Case& c : cases) {
    auto r = pades::tsa_http_answer_body(c.answer);
    if (c.body) {
      ASSERT_TRUE(r) << c.answer << " → " << r.error().debug();
      EXPECT_EQ(*r, bytes(*c.body));
    } else {
      // Rows without a body must fail, and with the exact text, so a change of wording in the
      // client shows up here.
      ASSERT_FALSE(r) << c.answer;
      EXPECT_EQ(transport_text(r.error()), c.error) << c.answer;
    }
  }
}

class TsaTransport : public ::testing::Test {
 protected:
  // Sets only the address, so time limits, scheme and CA file keep their defaults until a test
  // changes them.
  pades::HttpTsaRequester requester(const dravik_test::KitTsa& tsa) {
    pades::HttpTsaRequester r;
    r.host = "127.0.0.1";
    r.port = tsa.port();
    r.path = "/tsa";
    return r;
  }
  Bytes request() {
    // Built from a fixed digest of 32 equal bytes and with no second argument, so each call gives
    // the same bytes. The checks on the header length and on the received body call it again and
    // rely on that.
    return *pades::build_tsq(Bytes(32, 7), std::nullopt);
  }
  // gtest builds a new fixture for each test, so every test has its own identity.
  dravik_test::TsaIdentity identity_ = dravik_test::make_tsa_identity();
};

// One server serves the whole table. set_knobs is called before each request with a complete set
// of knobs, so every row states its full behaviour.
TEST_F(TsaTransport, KitAnswersTable) {
  dravik_test::KitTsa tsa(identity_);
  struct Case {
    const char* name;
    dravik_test::TsaKnobs knobs;
    std::string error;  // empty: a response that parses with a token
  };
  dravik_test::TsaKnobs not_found;
  not_found.status_line = "HTTP/1.1 404 Not Found";
  dravik_test::TsaKnobs chunked;
  chunked.chunked = true;
  dravik_test::TsaKnobs no_end;
  no_end.no_header_end = true;
  dravik_test::TsaKnobs five_letters;
  // The body is five plain letters and no timestamp response. It is kept out of the table, where a
  // success must also parse, and is compared as bytes further down.
  five_letters.raw_answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nharfs\r\n0\r\n\r\n";
  dravik_test::TsaKnobs empty;
  empty.raw_answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  dravik_test::TsaKnobs big;
  // 5242880 is 5 * 1024 * 1024, the same number as the limit in the expected error, so the padding
  // alone uses it up and the rest of the answer goes over it.
  big.answer_padding = 5242880;
  const Case cases[] = {
      {"plain", {}, ""},
      {"404", not_found, "http status: HTTP/1.1 404 Not Found"},
      {"chunked", chunked, ""},
      {"no header end", no_end, "no header terminator"},
      {"empty", empty, "empty body"},
      {"too large", big, "read: response exceeds 5242880 bytes"},
  };
  for (const Case& c : cases) {
    tsa.set_knobs(c.knobs);
    auto r = requester(tsa).request(request());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().debug();
      EXPECT_TRUE(pades::parse_tsr(*r)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(transport_text(r.error()), c.error) << c.name;
    }
  }
  tsa.set_knobs(five_letters);
  // Only the five bytes of the chunk may come back, without its size line or the closing chunk.
  EXPECT_EQ(requester(tsa).request(request()), bytes("harfs"));
  // The header block as written, byte for byte; Host carries no port.
  const auto heads = tsa.request_heads();
  // Guards the calls of front() below, which are not defined on an empty list.
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads.front(), pades::tsa_http_header_block("127.0.0.1", "/tsa", request().size()));
  // The check above uses the client's own builder, so a change in the builder would pass it. This
  // literal pins the bytes themselves.
  EXPECT_EQ(heads.front(),
            "POST /tsa HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/timestamp-query\r\nAccept: "
            "application/timestamp-reply\r\nContent-Length: 59\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(tsa.requests().front(), request());
}

TEST_F(TsaTransport, TimeLimits) {
  dravik_test::KitTsa tsa(identity_);
  dravik_test::TsaKnobs hold;
  hold.hold = true;
  tsa.set_knobs(hold);
  auto r = requester(tsa);
  // Shortened so that a silent server ends the test after about 300 ms and not after the default
  // limit.
  r.timeout = std::chrono::milliseconds(300);
  auto silent = r.request(request());
  ASSERT_FALSE(silent);
  // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
  // text is left open.
  EXPECT_EQ(transport_text(silent.error()).rfind("read: ", 0), 0u) << silent.error().debug();
}

// An answer that keeps arriving in small pieces need not hit the limit for a single read, so only
// the limit on the whole exchange can end it. That is why the exact text is checked here and not
// just its prefix.
TEST_F(TsaTransport, OverallDeadline) {
  dravik_test::KitTsa tsa(identity_);
  dravik_test::TsaKnobs trickle;
  trickle.trickle = true;
  tsa.set_knobs(trickle);
  auto r = requester(tsa);
  r.overall = std::chrono::milliseconds(400);
  auto slow = r.request(request());
  ASSERT_FALSE(slow);
  EXPECT_EQ(transport_text(slow.error()), "read: overall time-out");
}

TEST_F(TsaTransport, ConnectionFailures) {
  const std::uint16_t closed_port = dravik_test::held_port();
  pades::HttpTsaRequester r;
  r.host = "127.0.0.1";
  r.port = closed_port;
  auto refused = r.request(request());
  ASSERT_FALSE(refused);
  // The prefix names the step that failed: "connect: " here, "resolve: " for the host name below,
  // "read: " in the time limit tests.
  EXPECT_EQ(transport_text(refused.error()).rfind("connect: ", 0), 0u) << refused.error().debug();
  r.host = "";
  auto unresolved = r.request(request());
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(transport_text(unresolved.error()).rfind("resolve: ", 0), 0u) << unresolved.error().debug();
}

TEST_F(TsaTransport, HttpsIsVerified) {
  dravik_test::TempDir dir;
  const dravik_test::LoopbackTls tls = dravik_test::make_loopback_tls();
  dravik_test::write_pem(dir / "ca.pem", tls.ca_pem);
  // A second, separate CA that did not issue the server's certificate.
  const dravik_test::LoopbackTls other = dravik_test::make_loopback_tls();
  dravik_test::write_pem(dir / "other.pem", other.ca_pem);
  // The server is given a pointer to tls, which is declared earlier and so outlives it.
  dravik_test::KitTsa tsa(identity_, &tls);
  auto r = requester(tsa);
  r.scheme = pades::HttpTsaRequester::Scheme::Https;
  r.ca_file = (dir / "ca.pem").string();
  auto ok = r.request(request());
  // The good case comes first: it shows that the server and its certificate work, so the refusal
  // below is down to the CA file alone.
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_TRUE(pades::parse_tsr(*ok));
  // A server the CA file does not vouch for is refused, and nothing is sent in the clear instead.
  const std::size_t before = tsa.requests().size();
  r.ca_file = (dir / "other.pem").string();
  auto refused = r.request(request());
  ASSERT_FALSE(refused);
  // A failed certificate check is reported under the same prefix as a refused connection.
  EXPECT_EQ(transport_text(refused.error()).rfind("connect: ", 0), 0u) << refused.error().debug();
  // An unchanged count shows that the refused attempt delivered no request to the server, neither
  // over TLS nor by a second try without it.
  EXPECT_EQ(tsa.requests().size(), before);
  // Plain HTTP to the TLS port gets no timestamp either.
  r.scheme = pades::HttpTsaRequester::Scheme::Http;
  // Only the failure is checked, since the error depends on how the TLS side reacts to plain text.
  EXPECT_FALSE(r.request(request()));
}

}  // namespace
