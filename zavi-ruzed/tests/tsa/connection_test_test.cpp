// The authority connection test against the kit authority on 127.0.0.1: each answer's code and text, what the
// authority sees of the request and the typed credential, and the result's JSON form.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <future>

#include "kit/loopback_tls.h"
#include "kit/tsa_server.h"
#include "runtime/runtime.h"
#include "support/scratch_home.h"
#include "tsa/connection_test.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using namespace dravik_zozo_derez::testsupport;
using Bytes = std::vector<std::uint8_t>;

// Shared by two different causes, a 500 answer and a silent authority, which the user sees as the
// same message.
const std::string kUnavailable = "Zaman damgası sunucusuna ulaşılamadı.";

std::string local(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/tsa"; }

// Gives each test its own runtime and a blocking run(), so that the cases read as plain calls
// although the connection test is a coroutine. The optional arguments default to no credential and
// no extra CA file.
class ConnectionTest : public ::testing::Test {
 protected:
  TsaTestResult run(std::string url, std::optional<std::string> user = std::nullopt,
                    std::optional<std::string> password = std::nullopt,
                    std::optional<std::string> ca = std::nullopt) {
    std::promise<TsaTestResult> p;
    auto f = p.get_future();
    // The coroutine works on the runtime while the calling thread waits in f.get(). The completion
    // handler fulfils the promise, or aborts if an exception escaped, since failures are expected
    // as a TsaTestResult and not as exceptions.
    asio::co_spawn(rt_.io(), tsa_test_connection(rt_, std::move(url), std::move(user), std::move(password), std::move(ca)),
                   [&p](std::exception_ptr e, TsaTestResult r) {
                     if (e) std::abort();
                     p.set_value(std::move(r));
                   });
    return f.get();
  }
  dravik_zozo_derez::runtime::Runtime rt_{2};
};

TEST_F(ConnectionTest, AValidMatchingTokenIsASuccessForTheFixedText) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  // Capitals and blanks around the address pass the check; the request goes to the trimmed address.
  TsaTestResult r = run("  HTTP://127.0.0.1:" + std::to_string(kit.port()) + "/tsa  ");
  EXPECT_EQ(r, (TsaTestResult{true, "Bağlantı başarılı. Zaman damgası sunucusu geçerli bir yanıt verdi.", std::nullopt}));
  ASSERT_EQ(kit.requests().size(), 1u);
  EXPECT_TRUE(kit.request_heads()[0].starts_with("POST /tsa HTTP/1.1\r\n")) << kit.request_heads()[0];
  // The request carries the SHA-256 of the fixed text.
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(kTsaTestPayload.data()), kTsaTestPayload.size(), digest);
  const Bytes request = kit.requests()[0];
  const std::string body(request.begin(), request.end());
  // The digest stands in the encoded request as 32 raw consecutive bytes, so a plain search finds
  // it. The explicit length matters because a digest may contain zero bytes.
  EXPECT_NE(body.find(std::string(reinterpret_cast<const char*>(digest), 32)), std::string::npos);
  // On success the code is written as null; the key is not left out.
  EXPECT_EQ(tsa_test_result_json(r).dump(),
            R"({"ok":true,"message_tr":"Bağlantı başarılı. Zaman damgası sunucusu geçerli bir yanıt verdi.","code":null})");
}

TEST_F(ConnectionTest, EachFailureHasItsCodeAndText) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  // Changes the status line only and leaves the other knobs at their defaults.
  auto status = [](const char* line) {
    dravik_test::TsaKnobs k;
    k.status_line = line;
    return k;
  };
  dravik_test::TsaKnobs rejected;
  rejected.body = Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};
  dravik_test::TsaKnobs foreign;
  foreign.tamper_nonce = true;
  dravik_test::TsaKnobs html;
  html.body = Bytes{'<', 'h', 't', 'm', 'l', '>'};
  struct Row {
    const char* name;
    dravik_test::TsaKnobs knobs;
    const char* code;
    std::string text;
  };
  // The first three rows fail at the HTTP status. The other three get past it and fail on the
  // content: a refusal inside the reply, bytes that do not parse, and a reply whose nonce is not
  // the one sent.
  const std::vector<Row> rows = {
      {"401", status("HTTP/1.1 401 Unauthorized"), "TSA_AUTH_FAILED",
       "Zaman damgası sunucusu kimlik bilgilerini reddetti. Kullanıcı adı/parolayı kontrol edin."},
      {"429", status("HTTP/1.1 429 Too Many Requests"), "TSA_RATE_LIMITED",
       "Zaman damgası sunucusu çok sık istek aldı. Birazdan tekrar deneyin."},
      {"500", status("HTTP/1.1 500 Internal Server Error"), "TSA_UNAVAILABLE", kUnavailable},
      {"status 2", rejected, "TSA_REJECTED", "Zaman damgası sunucusu isteği reddetti."},
      {"not a reply", html, "TSA_MALFORMED", "Zaman damgası yanıtı çözümlenemedi."},
      {"another request's nonce", foreign, "TSA_NONCE_MISMATCH",
       "Zaman damgası yanıtı bu isteğe ait değil. Lütfen tekrar deneyin."},
  };
  for (const auto& row : rows) {
    kit.set_knobs(row.knobs);
    // The same authority serves all rows and keeps its request list, so each row measures the
    // growth from its own starting point.
    const std::size_t before = kit.requests().size();
    TsaTestResult r = run(local(kit.port()));
    EXPECT_EQ(r, (TsaTestResult{false, row.text, std::string(row.code)})) << row.name;
    EXPECT_EQ(kit.requests().size(), before + 1) << row.name << ": one request, no retry";
  }
  EXPECT_EQ(tsa_test_result_json(TsaTestResult{false, "x", "TSA_REJECTED"}).dump(),
            R"({"ok":false,"message_tr":"x","code":"TSA_REJECTED"})");
}

TEST_F(ConnectionTest, ASilentAuthorityIsUnavailableAfterTheTimeOut) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  dravik_test::TsaKnobs hold;
  // The authority takes the connection but gives no answer, so run() returns only once the
  // client's own time limit has passed. This test is therefore as slow as that limit.
  hold.hold = true;
  kit.set_knobs(hold);
  TsaTestResult r = run(local(kit.port()));
  EXPECT_EQ(r, (TsaTestResult{false, kUnavailable, std::string("TSA_UNAVAILABLE")}));
}

TEST_F(ConnectionTest, BadAddressesSendNothing) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  const std::string port = std::to_string(kit.port());
  // A wrong scheme, a missing host, a user name inside the address, and nothing at all. The two
  // addresses that name a host point at the running authority, so a request sent in spite of the
  // check would appear in its list.
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", std::string("http://"),
                                 "http://u@127.0.0.1:" + port + "/", std::string("")}) {
    TsaTestResult r = run(url, "u", "p");
    EXPECT_EQ(r, (TsaTestResult{false, "Geçersiz zaman damgası adresi. http:// veya https:// ile başlamalı.",
                                std::string("TSA_BAD_URL")}))
        << url;
  }
  EXPECT_TRUE(kit.requests().empty());
}

TEST_F(ConnectionTest, TheTypedCredentialGoesOnlyOverTlsAndOnlyWithAName) {
  ScratchHome home;
  const auto tls = dravik_test::make_loopback_tls();
  dravik_test::write_pem(home.path() / "ca.pem", tls.ca_pem);
  const std::string ca = (home.path() / "ca.pem").string();
  dravik_test::KitTsa secure(dravik_test::make_tsa_identity(), &tls);
  dravik_test::KitTsa plain(dravik_test::make_tsa_identity());
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.port()) + "/";
  struct Row {
    const char* name;
    std::string url;
    std::optional<std::string> user;
    std::optional<std::string> password;
    dravik_test::KitTsa* kit;
    std::string header;  // "" for none
  };
  // The header value is the base64 form of name, colon and password: "u" and "p" give "u:p", which
  // is "dTpw". A missing password leaves nothing after the colon, so "u:" gives "dTo=". Blanks
  // matter only for deciding whether there is a name: three blanks count as none and no header is
  // sent, but " u " keeps its blanks and is encoded as " u :p".
  const std::vector<Row> rows = {
      {"name and password", https, "u", "p", &secure, "Authorization: Basic dTpw\r\n"},
      {"name without password", https, "u", std::nullopt, &secure, "Authorization: Basic dTo=\r\n"},
      {"name with blanks around it, sent as typed", https, " u ", "p", &secure, "Authorization: Basic IHUgOnA=\r\n"},
      {"a name of blanks only", https, "   ", "p", &secure, ""},
      {"no name", https, std::nullopt, "p", &secure, ""},
      {"plain http never carries it", local(plain.port()), "u", "p", &plain, ""},
  };
  for (const auto& row : rows) {
    TsaTestResult r = run(row.url, row.user, row.password, ca);
    // The authority does not ask for a credential yet, so every row succeeds, and only the
    // recorded head shows whether one was sent.
    EXPECT_TRUE(r.ok) << row.name << ": " << r.message_tr;
    const std::string head = row.kit->request_heads().back();
    if (row.header.empty()) {
      EXPECT_EQ(head.find("Authorization"), std::string::npos) << row.name << "\n" << head;
    } else {
      EXPECT_NE(head.find(row.header), std::string::npos) << row.name << "\n" << head;
    }
  }
  // An authority that demands the credential refuses a wrong one.
  dravik_test::TsaKnobs demand;
  // The same value as in the first row, now required. Password "q" produces a different header and
  // ends in the code that the 401 row gives, while the right password still succeeds on the same
  // authority.
  demand.basic_auth = "Basic dTpw";
  secure.set_knobs(demand);
  EXPECT_EQ(run(https, "u", "q", ca).code, std::optional<std::string>("TSA_AUTH_FAILED"));
  EXPECT_TRUE(run(https, "u", "p", ca).ok);
}

}  // namespace
