// The timestamp proxy exchange: decoding table, TimeStampResp framing, and whole exchanges with the loopback
// product server in front of an openssl time-stamping authority, async and archive forms alike.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app_dirs/digest.h"
#include "kit/log_capture.h"
#include "runtime/runtime.h"
#include "support/closed_port.h"
#include "support/openssl_tsa.h"
#include "support/product_server.h"
#include "tsa/archive_timestamp.h"
#include "tsa/proxy_exchange.h"
#include "tsa/reply_checks.h"
#include "util/base64.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using namespace dravik_zozo_derez::testsupport;
using dravik_zozo_derez::runtime::Runtime;
using Bytes = std::vector<std::uint8_t>;

// Drives the timestamp proxy clients at three depths. The table tests hand status codes and bodies
// built by bare_token, tsr and reply_json straight to the decoder and compare the flattened
// outcome. The ProxyRig tests run real exchanges: the server takes the posted hash, its source
// asks the openssl authority for a reply, and the client's result is verified over the original
// data. The log tests run their server inside a captured child process and judge the text it
// wrote.
const std::string kMalformed = "Zaman damgası yanıtı çözümlenemedi. Lütfen tekrar deneyin.";
// Shares the code TSA_MALFORMED with kMalformed, so only the text tells an empty token from an
// unreadable one.
const std::string kEmpty = "Zaman damgası yanıtı boş döndü. Lütfen tekrar deneyin.";
const std::string kUnreachable = "Zaman damgası sunucusuna ulaşılamadı.";
const std::string kBlocked = "Zaman damgası isteği ağ güvenlik denetimine takıldı.";

// A bare token stand-in: SEQUENCE { OID 1.2.840.113549.1.7.2, [0] { filler } } of exactly `total` bytes.
Bytes bare_token(std::size_t total) {
  const Bytes oid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};
  // Size of a DER tag and length together: one length byte below 128, two below 256, three above.
  // The filler and the outer sequence both need it, and it holds only up to 65535.
  auto header = [](std::size_t n) -> std::size_t { return n < 128 ? 2 : (n < 256 ? 3 : 4); };
  // Find the filler length f so that the whole element is `total` bytes.
  for (std::size_t f = 0; f < total; ++f) {
    const std::size_t inner = header(f) + f;
    const std::size_t content = oid.size() + inner;
    // The length fields grow with the content, so the filler is searched for instead of computed.
    // For total 300, f = 281 gives inner 4 + 281 = 285, content 11 + 285 = 296 and 4 + 296 = 300.
    if (header(content) + content != total) continue;
    Bytes out = {0x30};
    auto len = [&](Bytes& b, std::size_t n) {
      if (n < 128) {
        b.push_back(static_cast<std::uint8_t>(n));
      } else if (n < 256) {
        b.insert(b.end(), {0x81, static_cast<std::uint8_t>(n)});
      } else {
        b.insert(b.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
      }
    };
    len(out, content);
    out.insert(out.end(), oid.begin(), oid.end());
    out.push_back(0xa0);
    len(out, f);
    out.insert(out.end(), f, 0x55);
    return out;
  }
  // Some totals cannot be built: content 127 makes 129 bytes and content 128 already makes 131, so
  // 130 has no solution, and nothing below 15 has one either. Callers that choose a new size must
  // check for the empty result.
  return {};
}

std::string b64(const Bytes& b) { return dravik_qes_core::util::base64_encode(b); }
// The token text is pasted in without escaping, so it must hold no quote or backslash.
std::string reply_json(const std::string& token_b64) {
  return R"({"data":{"timestamp_token_base64":")" + token_b64 + "\"}}";
}

// A TimeStampResp around `token` with the given status.
Bytes tsr(int status, const Bytes& token) {
  // The status block is a sequence holding one small integer and takes 5 bytes, so the content is
  // 5 bytes longer than the token. That sum decides which length form follows.
  Bytes content = {0x30, 0x03, 0x02, 0x01, static_cast<std::uint8_t>(status)};
  content.insert(content.end(), token.begin(), token.end());
  Bytes out = {0x30};
  if (content.size() < 128) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else if (content.size() < 256) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(content.size())});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(content.size() >> 8), static_cast<std::uint8_t>(content.size())});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Folds code and message into one string, so a table row checks both with a single comparison.
std::string outcome(const std::expected<Bytes, TsaFailure>& r) {
  return r ? "ok" : std::string(r.error().code) + " " + r.error().message_tr;
}

TEST(ProxyDecode, Table) {
  const Bytes token = bare_token(300);
  const std::string html_cut = std::string(199, 'a') + "ğ" + "rest";  // the 200-byte cut falls inside "ğ"
  struct Row {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string expected;
  };
  // The rows also fix which rule wins. A page that starts with an HTML marker, in upper or lower
  // case, is a block even at 403, but a single space or line break before the marker makes it an
  // ordinary failure. Only status 200 has its body decoded: 201 with a perfect reply is still
  // unavailable. The 301-byte token is used for the padding row because 301 leaves one byte over a
  // multiple of 3 and so ends in "==", which 300 would not.
  const std::vector<Row> rows = {
      {"bare token", 200, reply_json(b64(token)), "ok"},
      {"extra members", 200, R"( {"x":1,"data":{"y":[],"timestamp_token_base64":")" + b64(token) + "\"}}\n", "ok"},
      {"granted with modifications", 200, reply_json(b64(tsr(1, token))), "ok"},
      {"rejected TimeStampResp", 200, reply_json(b64(tsr(2, token))), "TSA_MALFORMED " + kMalformed},
      {"empty token", 200, reply_json(""), "TSA_MALFORMED " + kEmpty},
      {"missing padding", 200, reply_json(b64(bare_token(301)).substr(0, b64(bare_token(301)).find('='))),
       "TSA_MALFORMED " + kMalformed},
      {"url-safe alphabet", 200, reply_json("-_-_"), "TSA_MALFORMED " + kMalformed},
      {"not DER", 200, reply_json(b64(Bytes{1, 2, 3, 4})), "TSA_MALFORMED " + kMalformed},
      {"first element an integer", 200, reply_json(b64(Bytes{0x30, 0x03, 0x02, 0x01, 0x00})),
       "TSA_MALFORMED " + kMalformed},
      {"data repeated", 200, R"({"data":{},"data":{}})", "TSA_MALFORMED " + kMalformed},
      {"token not text", 200, R"({"data":{"timestamp_token_base64":5}})", "TSA_MALFORMED " + kMalformed},
      {"trailing bytes", 200, reply_json(b64(token)) + "x", "TSA_MALFORMED " + kMalformed},
      {"empty body", 200, "", "TSA_MALFORMED " + kMalformed},
      {"201 with a valid reply", 201, reply_json(b64(token)), "TSA_UNAVAILABLE " + kUnreachable},
      {"502 html upper case", 502, "<!DOCTYPE HTML><html>blocked</html>", "TSA_BLOCKED " + kBlocked},
      {"502 html after a space", 502, " <!DOCTYPE html>", "TSA_UNAVAILABLE " + kUnreachable},
      {"502 html after a line break", 502, "\n<html>", "TSA_UNAVAILABLE " + kUnreachable},
      {"403 html", 403, "<HTML><body>no</body></HTML>", "TSA_BLOCKED " + kBlocked},
      {"403", 403, R"({"code":"FORBIDDEN"})", "TSA_UNAUTHORIZED Oturum doğrulanamadı."},
      {"401 short", 401, "<htm", "TSA_UNAUTHORIZED Oturum doğrulanamadı."},
      {"429", 429, "", "TSA_RATE_LIMITED Çok sık zaman damgası istendi; birazdan tekrar deneyin."},
      {"500 with a long Turkish body", 500, html_cut, "TSA_UNAVAILABLE " + kUnreachable},
      {"302", 302, "", "TSA_UNAVAILABLE " + kUnreachable},
  };
  for (const auto& r : rows) EXPECT_EQ(outcome(tsa_proxy_decode(r.status, r.body)), r.expected) << r.name;
}

TEST(ProxyDecode, FramingAndByteIdentity) {
  // Each size sits on an edge of the length encoding once the 5 status bytes are added: 122 gives
  // 127, the last one-byte length; 123 gives 128, the first that needs 0x81; 251 gives 256, the
  // first that needs 0x82.
  for (const auto& [size, head] : std::vector<std::pair<std::size_t, Bytes>>{
           {122, {0x30, 0x7f}}, {123, {0x30, 0x81, 0x80}}, {251, {0x30, 0x82, 0x01, 0x00}}}) {
    const Bytes token = bare_token(size);
    ASSERT_EQ(token.size(), size);
    auto from_bare = tsa_proxy_decode(200, reply_json(b64(token)));
    auto from_resp = tsa_proxy_decode(200, reply_json(b64(tsr(1, token))));
    ASSERT_TRUE(from_bare) << size << " " << from_bare.error().message_tr;
    ASSERT_TRUE(from_resp) << size << " " << from_resp.error().message_tr;
    // The whole reply went in with status 1 and the bare token with none, yet both must come out
    // with status 0. The decoder therefore builds a fresh reply around the token instead of
    // passing the received one through.
    EXPECT_EQ(*from_bare, *from_resp) << size;
    Bytes expected = head;
    expected.insert(expected.end(), {0x30, 0x03, 0x02, 0x01, 0x00});
    expected.insert(expected.end(), token.begin(), token.end());
    EXPECT_EQ(*from_bare, expected) << size;
  }
}

TEST(ProxyUrl, TrailingSlashes) {
  EXPECT_EQ(tsa_proxy_url("https://api.test"), "https://api.test/api/v2/auth/rfc3161");
  EXPECT_EQ(tsa_proxy_url("https://api.test/"), "https://api.test/api/v2/auth/rfc3161");
  // All slashes at the end are dropped, not just one; a leftover slash would change the request
  // path.
  EXPECT_EQ(tsa_proxy_url("https://api.test///"), "https://api.test/api/v2/auth/rfc3161");
}

TEST(DirectStatusCheck, Table) {
  const std::vector<std::pair<std::uint16_t, std::string>> rows = {
      {200, "ok"},
      {204, "ok"},
      {299, "ok"},
      {401, "TSA_AUTH_FAILED Zaman damgası sunucusu kimlik bilgilerini reddetti. Kullanıcı adı/parolayı kontrol edin."},
      {403, "TSA_AUTH_FAILED Zaman damgası sunucusu kimlik bilgilerini reddetti. Kullanıcı adı/parolayı kontrol edin."},
      {429, "TSA_RATE_LIMITED Zaman damgası sunucusu çok sık istek aldı. Birazdan tekrar deneyin."},
      {407, "TSA_UNAVAILABLE " + kUnreachable},
      {500, "TSA_UNAVAILABLE " + kUnreachable},
      {302, "TSA_UNAVAILABLE " + kUnreachable},
      {100, "TSA_UNAVAILABLE " + kUnreachable},
  };
  // Success carries no text here, so it is written as "ok" by hand. The rows show that the whole
  // 2xx range passes, and that 407 is an unavailable server, not refused credentials.
  for (const auto& [status, text] : rows) {
    auto r = tsa_error_message(status);
    EXPECT_EQ(r ? "ok" : std::string(r.error().code) + " " + r.error().message_tr, text) << status;
  }
  EXPECT_EQ(direct_failure("TSA_REJECTED").message_tr, "Zaman damgası sunucusu isteği reddetti.");
  EXPECT_EQ(direct_failure("TSA_MALFORMED").message_tr, "Zaman damgası yanıtı çözümlenemedi.");
  EXPECT_EQ(direct_failure("TSA_NONCE_MISMATCH").message_tr,
            "Zaman damgası yanıtı bu isteğe ait değil. Lütfen tekrar deneyin.");
}

std::expected<Bytes, TsaFailure> fetch(Runtime& rt, const ProductServer& server, const std::string& token,
                                       const Bytes& data) {
  // Turns the coroutine into a blocking call. The completion handler runs on the runtime and
  // writes into p by reference, so this frame has to outlast the exchange; get() at the end waits
  // for that and rethrows an exception from the coroutine. The 120 seconds only mark a slow
  // exchange as a failure, they do not cancel it.
  std::promise<std::expected<Bytes, TsaFailure>> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), tsa_proxy_fetch(rt, ProxyEndpoint{server.origin(), server.ca_file()}, token, data),
                 [&p](std::exception_ptr e, std::expected<Bytes, TsaFailure> v) {
                   if (e) {
                     p.set_exception(e);
                   } else {
                     p.set_value(std::move(v));
                   }
                 });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  return f.get();
}

// Members are destroyed in reverse order, so the runtime that carries the exchanges is gone before
// the authority and the server.
struct ProxyRig : ::testing::Test {
  ProductServer server;
  OpensslTsa tsa;
  Runtime rt{2};
  std::string token;
  // While this is false the source sends the token alone, which the client has to wrap itself.
  bool send_whole_reply = false;
  void SetUp() override {
    server.add_account(ModelAccount{.email = "ali@x.com", .password = "p"});
    token = server.issue_access_token("ali@x.com");
    // Called with the hash taken from a request. It captures the fixture and reads
    // send_whole_reply at that time, so a change of the flag applies from the next request on.
    server.set_rfc3161_source([this](const std::string& hash) {
      const Bytes reply = tsa.reply_for_digest(hash);
      return b64(send_whole_reply ? reply : OpensslTsa::token_of(reply));
    });
  }
};

// A bare token and a whole TimeStampResp give the same bytes from the async
// exchange and from the archive client; openssl reads the result as granted
// and verifies it over the data.
TEST_F(ProxyRig, BareTokenAndWholeReplyAgreeAndVerify) {
  const Bytes data = {'i', 'm', 'z', 'a'};
  const std::string hex = dravik_qes_core::app_dirs::sha256_hex(data);
  auto bare = fetch(rt, server, token, data);
  ASSERT_TRUE(bare) << bare.error().message_tr;
  EXPECT_NE(tsa.reply_text(*bare).find("Status: Granted."), std::string::npos) << tsa.reply_text(*bare);
  EXPECT_TRUE(tsa.verifies(*bare, hex));

  auto reqs = server.requests_to("/api/v2/auth/rfc3161");
  // One fetch makes exactly one request; a silent retry would show up here.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Only the hash leaves the machine, never the data, and the body is compared byte for byte, so
  // spacing and member order count too.
  EXPECT_EQ(reqs[0].body, R"({"hash":")" + hex + "\"}");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer " + token);
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["user-agent"], "dravik-zavi-ruzed/0.3.13");
  EXPECT_TRUE(server.violations().empty());

  // The same token, once bare and once inside its reply, through both clients.
  const Bytes reply = tsa.reply_for_digest(hex);
  // One authority reply serves all four exchanges below. Two separate replies would carry their
  // own serial number and time, and their bytes could not be compared.
  const Bytes tok = OpensslTsa::token_of(reply);
  const std::string url = server.origin() + "/api/v2/auth/rfc3161";
  std::vector<Bytes> results;
  for (const Bytes& payload : {tok, reply}) {
    server.script("/api/v2/auth/rfc3161", ScriptedAnswer{200, reply_json(b64(payload))});
    auto a = fetch(rt, server, token, data);
    ASSERT_TRUE(a) << a.error().code;
    results.push_back(*a);
    // Scripted again so that the archive client meets the same payload the async one just had.
    server.script("/api/v2/auth/rfc3161", ScriptedAnswer{200, reply_json(b64(payload))});
    auto b = tsa_archive_timestamp(url, token, hex, server.ca_file());
    ASSERT_TRUE(b) << b.error().debug();
    results.push_back(*b);
  }
  // The order is bare async, bare archive, whole async, whole archive; equality with the first
  // proves that neither the form nor the client changes the bytes.
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_TRUE(tsa.verifies(results[0], hex));
}

// A refused token: one request each, the log names the code and the token's
// length, never the token. The server runs inside the capturing child, so no
// thread of this process holds a lock across the fork.
TEST(ProxyLog, RefusedTokenIsLoggedByLengthOnly) {
  const std::string stale = "stale-token-9f8e7d6c5b4a";
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::tsa_proxy=warn", [&] {
    ProductServer server;
    // This server never issued the token, so both clients get its own 401 without a scripted
    // answer.
    auto r = tsa_proxy_exchange_blocking(ProxyEndpoint{server.origin(), server.ca_file()}, stale, Bytes{1, 2, 3});
    auto a = tsa_archive_timestamp(server.origin() + "/api/v2/auth/rfc3161", stale, std::string(64, 'a'),
                                   server.ca_file());
    // The lambda runs in the child, where a failed expectation would not reach this process. It
    // prints its outcome to stderr instead, which is captured together with the log and checked
    // below. The temporary strings behind c_str() live until the call ends.
    std::fprintf(stderr, "outcome=%s|%s requests=%zu\n", r ? "ok" : std::string(r.error().code).c_str(),
                 a ? "ok" : a.error().debug().c_str(), server.requests_to("/api/v2/auth/rfc3161").size());
  });
  EXPECT_NE(log.find("outcome=TSA_UNAUTHORIZED|Transport(\"archive TSA_UNAUTHORIZED\") requests=2"), std::string::npos)
      << log;
  EXPECT_NE(log.find("rfc3161 proxy reddetti: http=401 kod=TSA_UNAUTHORIZED anahtar_uzunluk=" +
                     std::to_string(stale.size()) + " gövde="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("archive rfc3161 proxy reddetti: http=401 kod=TSA_UNAUTHORIZED"), std::string::npos) << log;
  EXPECT_EQ(log.find(stale), std::string::npos) << log;
}

// A failed answer's body reaches the log escaped: a server can neither start a line of its own nor send terminal
// escapes into it.
TEST(ProxyLog, FailedBodyIsLoggedEscaped) {
  // Holds a newline followed by a convincing log line, the terminal sequence that clears the
  // screen, a carriage return, and the UTF-8 bytes of U+202E, which reverses the direction of
  // displayed text.
  const std::string forged = "kapali\n2026-12-28T02:00:00Z INFO dravik sahte satir\x1b[2J\r\xe2\x80\xae";
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::tsa_proxy=warn", [&] {
    ProductServer server;
    server.add_account(ModelAccount{.email = "ali@x.com", .password = "p"});
    const std::string token = server.issue_access_token("ali@x.com");
    server.script("/api/v2/auth/rfc3161", ScriptedAnswer{500, forged});
    auto r = tsa_proxy_exchange_blocking(ProxyEndpoint{server.origin(), server.ca_file()}, token, Bytes{1, 2, 3});
    std::fprintf(stderr, "outcome=%s\n", r ? "ok" : std::string(r.error().code).c_str());
  });
  EXPECT_NE(log.find("http=500"), std::string::npos) << log;
  // Newline and carriage return become two-character escapes, and other control or direction
  // characters their code point in braces. Printable text stays readable.
  EXPECT_NE(log.find("gövde=kapali\\n2026-12-28T02:00:00Z INFO dravik sahte satir\\u{1b}[2J\\r\\u{202e}"),
            std::string::npos)
      << log;
  // The search begins with a real newline, so it finds the forged text only where it starts a
  // line; the escaped copy inside the genuine line does not match.
  EXPECT_EQ(log.find("\n2026-12-28T02:00:00Z INFO"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(ProxyRig, FailuresOfTheWire) {
  // A proxy that is not there.
  const std::string closed = closed_origin();
  auto gone = tsa_proxy_exchange_blocking(ProxyEndpoint{closed, server.ca_file()}, token, Bytes{1});
  ASSERT_FALSE(gone);
  // Compares the whole failure, so the text shown to the user is fixed along with the code.
  EXPECT_EQ(gone.error(), (TsaFailure{"TSA_UNAVAILABLE", kUnreachable}));
  auto agone = tsa_archive_timestamp(closed + "/api/v2/auth/rfc3161", token, "00", server.ca_file());
  ASSERT_FALSE(agone);
  // std::get throws if the error holds another alternative, so this line checks the kind as well.
  // rfind from position 0 is a prefix test: what follows the prefix is left open.
  EXPECT_EQ(std::get<dravik_qes_core::pades::TsaClientError::Transport>(agone.error().v).text.rfind("archive proxy: ", 0),
            0u);
  // A body that stalls after the status: it counts as empty, so status 200 gives TSA_MALFORMED.
  server.script("/api/v2/auth/rfc3161",
                ScriptedAnswer{200, reply_json(b64(bare_token(400))), "application/json", ScriptedAnswer::Mode::StallMidBody});
  // The short limit is what ends the stalled read; the test takes about that long.
  auto stalled = tsa_archive_timestamp(server.origin() + "/api/v2/auth/rfc3161", token, "00", server.ca_file(),
                                       std::chrono::milliseconds(1500));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().debug(), "Transport(\"archive TSA_MALFORMED\")");
  // Rate limit and an HTML page of a filter in front of the server.
  server.script("/api/v2/auth/rfc3161", ScriptedAnswer{429, "{}"});
  EXPECT_EQ(tsa_proxy_exchange_blocking(ProxyEndpoint{server.origin(), server.ca_file()}, token, Bytes{1}).error().code,
            "TSA_RATE_LIMITED");
  server.script("/api/v2/auth/rfc3161", ScriptedAnswer{503, "<html>filtre</html>", "text/html"});
  // The slash after the origin must not double the one in the path: the 503 is scripted for the
  // exact path, so a request to another path would not get the HTML page and the code would
  // differ.
  EXPECT_EQ(tsa_proxy_exchange_blocking(ProxyEndpoint{server.origin() + "/", server.ca_file()}, token, Bytes{1}).error().code,
            "TSA_BLOCKED");
}

}  // namespace
