// The direct exchange against the kit authority on 127.0.0.1, over HTTP and verified TLS: the reply as the
// openssl command verifies it, each failure's code and text, what the authority sees of the request.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "kit/command_output.h"
#include "kit/log_capture.h"
#include "kit/loopback_tls.h"
#include "kit/tsa_server.h"
#include "runtime/runtime.h"
#include "support/closed_port.h"
#include "support/scratch_home.h"
#include "tsa/direct_exchange.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using namespace dravik_zozo_derez::testsupport;
using Bytes = std::vector<std::uint8_t>;

// Sends these bytes through the direct time-stamping call to a kit authority and checks both ends:
// the reply or the error code and Turkish text on the caller's side, and the recorded requests on
// the authority's side. A DirectTarget carries the address, an optional credential and an optional
// CA file; knobs set on the authority before a call decide how it answers. The data holds a zero
// byte and a non-text byte, so treating it as a C string or as text would change its digest.
const Bytes kData = {'i', 'm', 'z', 'a', 0x00, 0xFF};

std::string local(std::uint16_t port, const std::string& rest = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + rest;
}

// The extra headers go in as given, so each must bring its own line ending. Content-Length is
// taken from the body, so the answer is complete by construction.
std::string raw_answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(DirectExchange, ReplyVerifiesWithOpensslAndIsReturnedUnchanged) {
  ScratchHome home;
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  // The surrounding spaces and the upper-case scheme must be tolerated, while the path and query
  // must reach the authority unchanged.
  auto reply = tsa_direct_timestamp_blocking(DirectTarget{"  HTTP://127.0.0.1:" + std::to_string(kit.port()) +
                                                              "/tsa?profil=1  ",
                                                          std::nullopt, std::nullopt},
                                             kData);
  ASSERT_TRUE(reply.has_value()) << reply.error().code;
  // Exactly one request, which also makes the index below valid.
  ASSERT_EQ(kit.requests().size(), 1u);
  const std::string head = kit.request_heads()[0];
  EXPECT_TRUE(head.starts_with("POST /tsa?profil=1 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("Content-Type: application/timestamp-query\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;

  const auto dir = home.path();
  write_text(dir / "data", std::string(kData.begin(), kData.end()));
  write_text(dir / "reply.tsr", std::string(reply->begin(), reply->end()));
  write_text(dir / "root.pem", dravik_test::to_pem(kit.identity().root.der));
  // openssl computes the digest from the data file itself, so success shows that the token covers
  // kData and chains to the kit root, independently of the client's own check.
  auto out = dravik_test::command_output_lines("openssl ts -verify -data '" + (dir / "data").string() + "' -in '" +
                                               (dir / "reply.tsr").string() + "' -CAfile '" +
                                               (dir / "root.pem").string() + "' 2>&1");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, 0);
  ASSERT_FALSE(out->lines.empty());
  // Only the last line is compared, because stderr is merged in and may put other output before
  // the verdict.
  EXPECT_EQ(out->lines.back(), "Verification: OK");
}

TEST(DirectExchange, AsyncFormGivesTheSameKindOfResult) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  dravik_zozo_derez::runtime::Runtime rt(2);
  // Carries the result from the runtime to the test thread, which blocks in f.get() until the
  // completion handler has set it.
  std::promise<std::expected<Der, TsaFailure>> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), tsa_direct_timestamp(rt, DirectTarget{local(kit.port()), std::nullopt, std::nullopt}, kData),
                 [&p](std::exception_ptr e, std::expected<Der, TsaFailure> v) {
                   // An exception that was merely ignored would leave the promise without a value
                   // and f.get() waiting forever.
                   if (e) std::abort();
                   p.set_value(std::move(v));
                 });
  auto result = f.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(kit.requests().size(), 1u);
}

TEST(DirectExchange, FailureModes) {
  // The texts are compared in full, so a change of wording in the client has to be repeated here.
  const std::string unavailable = "Zaman damgası sunucusuna ulaşılamadı.";
  const std::string auth = "Zaman damgası sunucusu kimlik bilgilerini reddetti. Kullanıcı adı/parolayı kontrol edin.";
  const std::string rate = "Zaman damgası sunucusu çok sık istek aldı. Birazdan tekrar deneyin.";
  const std::string rejected = "Zaman damgası sunucusu isteği reddetti.";
  const std::string malformed = "Zaman damgası yanıtı çözümlenemedi.";
  const std::string unread = "Zaman damgası yanıtı okunamadı.";
  const std::string nonce = "Zaman damgası yanıtı bu isteğe ait değil. Lütfen tekrar deneyin.";
  struct Row {
    const char* name;
    dravik_test::TsaKnobs knobs;
    const char* code;
    std::string text;
  };
  // Changes only the status line, so these rows show that the status decides before the body is
  // considered.
  auto status = [](const char* line) {
    dravik_test::TsaKnobs k;
    k.status_line = line;
    return k;
  };
  // Replaces the whole answer, headers included, for cases that the other knobs cannot express.
  auto raw = [](std::string answer) {
    dravik_test::TsaKnobs k;
    k.raw_answer = std::move(answer);
    return k;
  };
  // Replaces only the body; the status line and headers still come from the kit.
  auto body = [](const std::string& bytes) {
    dravik_test::TsaKnobs k;
    k.body = Bytes(bytes.begin(), bytes.end());
    return k;
  };
  dravik_test::TsaKnobs foreign;
  // The answer is otherwise a normal one, so the nonce comparison alone must refuse it.
  foreign.tamper_nonce = true;
  // 401 and 403 blame the credential, but 407 does not and counts as unavailable, as do redirects
  // and server errors. A success status without a usable token is malformed. The cut-off body
  // announces 400 bytes and delivers 10, which keeps the malformed code but has a text of its own.
  const std::vector<Row> rows = {
      {"401", status("HTTP/1.1 401 Unauthorized"), "TSA_AUTH_FAILED", auth},
      {"403", status("HTTP/1.1 403 Forbidden"), "TSA_AUTH_FAILED", auth},
      {"429", status("HTTP/1.1 429 Too Many Requests"), "TSA_RATE_LIMITED", rate},
      {"500", status("HTTP/1.1 500 Internal Server Error"), "TSA_UNAVAILABLE", unavailable},
      {"503", status("HTTP/1.1 503 Service Unavailable"), "TSA_UNAVAILABLE", unavailable},
      {"407", status("HTTP/1.1 407 Proxy Authentication Required"), "TSA_UNAVAILABLE", unavailable},
      {"302 with a token", status("HTTP/1.1 302 Found"), "TSA_UNAVAILABLE", unavailable},
      {"204 without body", raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"), "TSA_MALFORMED", malformed},
      {"200 empty body", body(""), "TSA_MALFORMED", malformed},
      {"200 html body", body("<!DOCTYPE html><html><body>engellendi</body></html>"), "TSA_MALFORMED", malformed},
      {"PKIStatus 2", body(std::string("\x30\x05\x30\x03\x02\x01\x02", 7)), "TSA_REJECTED", rejected},
      {"granted without token", body(std::string("\x30\x05\x30\x03\x02\x01\x00", 7)), "TSA_MALFORMED", malformed},
      {"body cut off", raw("HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n0123456789"),
       "TSA_MALFORMED", unread},
      {"another request's nonce", foreign, "TSA_NONCE_MISMATCH", nonce},
  };
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  for (const auto& r : rows) {
    kit.set_knobs(r.knobs);
    // One authority serves all rows, so its request list keeps growing and only the difference
    // counts.
    const std::size_t before = kit.requests().size();
    auto out = tsa_direct_timestamp_blocking(DirectTarget{local(kit.port()), std::nullopt, std::nullopt}, kData);
    ASSERT_FALSE(out.has_value()) << r.name;
    EXPECT_EQ(out.error().code, r.code) << r.name;
    EXPECT_EQ(out.error().message_tr, r.text) << r.name;
    // Each failure costs exactly one request: no kind of failure, not even 429 or 503, is retried.
    EXPECT_EQ(kit.requests().size(), before + 1) << r.name;
  }
}

TEST(DirectExchange, RedirectIsNotFollowed) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  dravik_test::TsaKnobs k;
  // The target is the same authority, so following the redirect would show up as a second request.
  k.raw_answer = raw_answer("302 Found", "", "Location: " + local(kit.port(), "/elsewhere") + "\r\n");
  kit.set_knobs(k);
  auto out = tsa_direct_timestamp_blocking(DirectTarget{local(kit.port()), std::nullopt, std::nullopt}, kData);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, "TSA_UNAVAILABLE");
  EXPECT_EQ(kit.requests().size(), 1u);
}

TEST(DirectExchange, UnreachableAuthorityIsLoggedAndUnavailable) {
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::tsa_direct=warn", [] {
    std::string origin = closed_origin();
    // Replaces the five characters of "https" so that the refused connection is tried over plain
    // HTTP.
    origin.replace(0, 5, "http");
    auto out = tsa_direct_timestamp_blocking(DirectTarget{origin + "/", std::nullopt, std::nullopt}, kData);
    // Code and text go to stderr so that they can be checked in the same captured log; "none"
    // would mean an unexpected success.
    std::fprintf(stderr, "code=%s text=%s\n", out ? "none" : std::string(out.error().code).c_str(),
                 out ? "" : out.error().message_tr.c_str());
  });
  EXPECT_NE(log.find("direct TSA unreachable: "), std::string::npos) << log;
  EXPECT_NE(log.find("code=TSA_UNAVAILABLE text=Zaman damgası sunucusuna ulaşılamadı."), std::string::npos) << log;
}

TEST(DirectExchange, BadAddressesSendNothing) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  const std::string port = std::to_string(kit.port());
  // Most of these contain the port of a running authority, so a client that accepted one could
  // really reach it.
  const std::vector<std::string> addresses = {
      "ftp://127.0.0.1:" + port + "/", "http://", "http:///127.0.0.1:" + port, "http://u@127.0.0.1:" + port + "/",
      "http://u:p@127.0.0.1:" + port + "/", "127.0.0.1:" + port, "",
  };
  for (const auto& a : addresses) {
    auto out = tsa_direct_timestamp_blocking(DirectTarget{a, CredWire{"u", "p"}, std::nullopt}, kData);
    ASSERT_FALSE(out.has_value()) << a;
    EXPECT_EQ(out.error().code, "TSA_BAD_URL") << a;
    EXPECT_EQ(out.error().message_tr, "Geçersiz zaman damgası adresi. http:// veya https:// ile başlamalı.") << a;
  }
  // Checked after all seven addresses: they are refused before anything is sent.
  EXPECT_TRUE(kit.requests().empty());
  // An "@" after the authority's end does not make the address bad.
  auto fine = tsa_direct_timestamp_blocking(DirectTarget{local(kit.port(), "/?who=a@b"), std::nullopt, std::nullopt},
                                            kData);
  EXPECT_TRUE(fine.has_value());
}

TEST(DirectExchange, CredentialsOnlyOverHttps) {
  ScratchHome home;
  const auto tls = dravik_test::make_loopback_tls();
  // The target takes the CA as a file path, so the certificate has to be on disk before the first
  // https row.
  dravik_test::write_pem(home.path() / "ca.pem", tls.ca_pem);
  const std::string ca = (home.path() / "ca.pem").string();
  // The TLS material is passed by address, so it is declared first and outlives the authority.
  dravik_test::KitTsa secure(dravik_test::make_tsa_identity(), &tls);
  dravik_test::KitTsa plain(dravik_test::make_tsa_identity());
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.port()) + "/";
  struct Row {
    const char* name;
    std::string address;
    std::optional<CredWire> cred;
    dravik_test::KitTsa* kit;
    std::string header;  // "" for none
  };
  // The last row still obtains its timestamp: over http the credential is left out, but the
  // request is made.
  const std::vector<Row> rows = {
      {"https with user and password", https, CredWire{"u", "p"}, &secure, "Authorization: Basic dTpw\r\n"},
      {"https with an empty password", https, CredWire{"u", ""}, &secure, "Authorization: Basic dTo=\r\n"},
      {"https without credential", https, std::nullopt, &secure, ""},
      {"http with credential", local(plain.port()), CredWire{"u", "p"}, &plain, ""},
  };
  for (const auto& r : rows) {
    auto out = tsa_direct_timestamp_blocking(DirectTarget{r.address, r.cred, ca}, kData);
    ASSERT_TRUE(out.has_value()) << r.name << ": " << out.error().code;
    // Three rows share the secure authority, so the latest head is the one that belongs to this
    // row.
    const std::string head = r.kit->request_heads().back();
    if (r.header.empty()) {
      EXPECT_EQ(head.find("Authorization"), std::string::npos) << r.name << "\n" << head;
    } else {
      EXPECT_NE(head.find(r.header), std::string::npos) << r.name << "\n" << head;
    }
  }
  // Without the test CA the https authority is not trusted and nothing is timestamped.
  auto untrusted = tsa_direct_timestamp_blocking(DirectTarget{https, std::nullopt, std::nullopt}, kData);
  ASSERT_FALSE(untrusted.has_value());
  // A failed certificate check is reported with the same code as an authority that cannot be
  // reached.
  EXPECT_EQ(untrusted.error().code, "TSA_UNAVAILABLE");
}

TEST(DirectExchange, AuthorityThatDemandsBasicAuth) {
  ScratchHome home;
  const auto tls = dravik_test::make_loopback_tls();
  dravik_test::write_pem(home.path() / "ca.pem", tls.ca_pem);
  const std::string ca = (home.path() / "ca.pem").string();
  dravik_test::KitTsa secure(dravik_test::make_tsa_identity(), &tls);
  dravik_test::KitTsa plain(dravik_test::make_tsa_identity());
  dravik_test::TsaKnobs demand;
  // This is the value for user "u" with password "p", so only the first row can satisfy it.
  demand.basic_auth = "Basic dTpw";
  secure.set_knobs(demand);
  plain.set_knobs(demand);
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.port()) + "/";
  struct Row {
    const char* name;
    std::string address;
    std::optional<CredWire> cred;
    const char* code;  // "" for a timestamp
  };
  // Over http the right credential ends in the same error as a missing one, because it is withheld
  // and the authority refuses the bare request.
  const std::vector<Row> rows = {
      {"right credential over https", https, CredWire{"u", "p"}, ""},
      {"wrong password over https", https, CredWire{"u", "q"}, "TSA_AUTH_FAILED"},
      {"no credential over https", https, std::nullopt, "TSA_AUTH_FAILED"},
      {"right credential over http is never sent", local(plain.port()), CredWire{"u", "p"}, "TSA_AUTH_FAILED"},
  };
  for (const auto& r : rows) {
    auto out = tsa_direct_timestamp_blocking(DirectTarget{r.address, r.cred, ca}, kData);
    if (std::string(r.code).empty()) {
      EXPECT_TRUE(out.has_value()) << r.name;
    } else {
      ASSERT_FALSE(out.has_value()) << r.name;
      EXPECT_EQ(out.error().code, r.code) << r.name;
    }
  }
  // One request for each https row: a refusal does not lead to a second attempt.
  EXPECT_EQ(secure.requests().size(), 3u);
  EXPECT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.request_heads()[0].find("Authorization"), std::string::npos);
}

}  // namespace
