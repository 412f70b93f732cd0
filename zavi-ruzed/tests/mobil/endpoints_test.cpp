// The answer records of the four mobile-signature calls, the sign request body, the notice and its hash,
// and the name comparison with a certificate's common name.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "json/write.h"
#include "kit/cert_factory.h"
#include "mobil/client/endpoints.h"
#include "mobil/client/name_match.h"
#include "mobil/mobil_rig.h"
#include "support/run_process.h"

namespace {

using namespace mobil_test;
namespace kit = dravik_test;

// Feeds JSON texts straight to the functions that read the server's answers, with no server or
// runtime, and compares the record or the error code. Small helpers build the texts, so a bad case
// differs from a good one mainly in the member under test. The other tests check the body of the
// sign request, compare the notice hash with an outside program, and match typed names against
// certificates made on the spot.
std::string options_with(const std::string& members) {
  return "{" + members + (members.empty() ? "" : ",") + "\"notice\":{\"version\":\"1.0\",\"hash\":\"" +
         notice_hash_hex() + "\"}}";
}

TEST(MobilEndpoints, OptionsRecord) {
  auto ops = [](const std::string& list) { return options_with("\"operators\":" + list); };
  // Unknown values, here the lower-case turkcell, are dropped and repeats are kept once, so four
  // entries give two operators in the order of their first appearance.
  auto r = read_options_answer(ops(
      "[{\"value\":\"TURKTELEKOM\"},{\"value\":\"turkcell\"},{\"value\":\"TURKCELL\"},{\"value\":\"TURKTELEKOM\"}]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->operators, (std::vector<MobilOperator>{MobilOperator::TurkTelekom, MobilOperator::Turkcell}));
  EXPECT_FALSE(r->phone_verified);
  EXPECT_FALSE(r->masked_phone);
  EXPECT_TRUE(r->notice_current);

  // The limit of sixteen applies to the entries read, not to the operators recognized: sixteen
  // unknown values use it up, and the valid seventeenth is left out without an error.
  std::string seventeen = "[";
  for (int i = 0; i < 16; ++i) seventeen += "{\"value\":\"X\"},";
  seventeen += "{\"value\":\"TURKCELL\"}]";
  auto late = read_options_answer(ops(seventeen));
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->operators.empty());

  // Unlike an unknown operator value, a wrong shape refuses the whole answer: an entry without a
  // value, null or a number where another type belongs, a repeated member, or a missing notice.
  for (const std::string& bad : std::vector<std::string>{ops("[\"TURKCELL\"]"), ops("[{\"label\":\"x\"}]"),
                                options_with("\"operators\":[],\"phoneVerified\":null"),
                                options_with("\"operators\":[],\"operators\":[]"), std::string("{\"operators\":[]}"),
                                options_with("\"operators\":[],\"maskedPhone\":5")}) {
    SCOPED_TRACE(bad);
    auto m = read_options_answer(bad);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code, "MALFORMED");
  }
  auto verified = read_options_answer(options_with("\"operators\":[],\"phoneVerified\":true,\"extra\":{\"a\":[1]}"));
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->phone_verified);
}

TEST(MobilEndpoints, NoticeVersionAndHash) {
  std::string upper = notice_hash_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string version;
    std::string hash;
    bool current;
  };
  // The hash is compared without regard to case, the version exactly, so even a trailing space
  // counts as another version. A mismatch does not refuse the answer; it only clears
  // notice_current.
  const Case cases[] = {{"1.0", upper, true},
                        {"1.1", notice_hash_hex(), false},
                        {"1.0", notice_hash_hex().substr(1), false},
                        {"1.0 ", notice_hash_hex(), false}};
  for (const auto& c : cases) {
    auto r = read_options_answer("{\"operators\":[],\"notice\":{\"version\":\"" + c.version + "\",\"hash\":\"" + c.hash +
                                 "\"}}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->notice_current, c.current) << c.version << " " << c.hash;
  }
  // The hash is the SHA-256 of the very text, as sha256sum reads it from a file.
  const std::string path = ::testing::TempDir() + "/notice.txt";
  {
    // The inner scope closes the file, so the whole text is written before sha256sum opens it;
    // binary mode keeps the bytes as they are.
    std::ofstream f(path, std::ios::binary);
    f << mobil_notice_text();
  }
  auto sum = dravik_zozo_derez::testsupport::run_process({"/usr/bin/sha256sum", path}, {}, std::chrono::seconds(30));
  EXPECT_EQ(sum.out.substr(0, 64), notice_hash_hex());
  EXPECT_EQ(mobil_notice_text().find('\n'), std::string::npos);
  EXPECT_NE(mobil_notice_text().find("özeti dravik.com sunucusu"), std::string::npos);
  EXPECT_NE(mobil_notice_text_for("a.example"), mobil_notice_text());
}

TEST(MobilEndpoints, MaskedPhone) {
  // Outer blanks are trimmed and inner ones kept. The accepted texts show at most five digits; a
  // bare number, hyphens, ten visible digits, 25 stars or only two stars give no value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"+90 5** *** ** 67", "+90 5** *** ** 67"},
      {"+90 532 *** ** **", "+90 532 *** ** **"},
      {" *** ** 12 ", "*** ** 12"},
      {"5321234567", std::nullopt},
      {"***-***-12", std::nullopt},
      {"+90 5321 *** 1234", std::nullopt},
      {std::string(25, '*'), std::nullopt},
      {"", std::nullopt},
      {"** 12", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(masked_phone_of(in), out) << in;
}

std::string prepare_body(const std::string& alg, const std::string& token, const std::string& hash,
                         const std::string& serial) {
  // The issuer is fixed at MAA=, the bytes 30 00, which form an empty DER sequence.
  return "{\"prepareToken\":\"" + token + "\",\"signerRef\":{\"certHashB64\":\"" + hash +
         "\",\"issuerDnDerB64\":\"MAA=\",\"serialDecimal\":\"" + serial + "\"},\"signatureAlg\":\"" + alg + "\"}";
}

TEST(MobilEndpoints, PrepareRecord) {
  const std::string hash32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string hash31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  // The serial arrives as decimal text and is turned into bytes: 00123 loses its leading zeros and
  // becomes 123, or 7 * 16 + 11, the single byte 0x7B.
  auto good = read_prepare_answer(prepare_body("rsa-sha256", "abcdefghij-._=XYZ", hash32, "00123"));
  ASSERT_TRUE(good) << good.error().code;
  EXPECT_EQ(good->serial, (std::vector<std::uint8_t>{0x7B}));
  EXPECT_EQ(good->issuer_dn_der, (std::vector<std::uint8_t>{0x30, 0x00}));
  EXPECT_EQ(good->prepare_token, "abcdefghij-._=XYZ");
  struct Case {
    std::string body;
    const char* code;
  };
  // A token of 15 characters is too short and one of 257 too long, while 256 passes below; a slash
  // is refused at a length of 16. The upper-case algorithm name is well formed but not supported,
  // so it gets a code of its own. The certificate hash must decode to 32 bytes, and 31 are
  // refused.
  const Case cases[] = {
      {prepare_body("RSA-SHA256", "abcdefghijklmnop", hash32, "1"), "ALG_UNSUPPORTED"},
      {prepare_body("rsa-sha256", "abcdefghijklmno", hash32, "1"), "MALFORMED"},
      {prepare_body("rsa-sha256", "abcdefghijklmno/", hash32, "1"), "MALFORMED"},
      {prepare_body("rsa-sha256", std::string(257, 'a'), hash32, "1"), "MALFORMED"},
      {prepare_body("rsa-sha256", "abcdefghijklmnop", hash31, "1"), "MALFORMED"},
      {prepare_body("rsa-sha256", "abcdefghijklmnop", hash32, "12a"), "MALFORMED"},
      {prepare_body("rsa-sha256", "abcdefghijklmnop", hash32, ""), "MALFORMED"},
      {"{\"prepareToken\":\"abcdefghijklmnop\",\"signatureAlg\":\"rsa-sha256\"}", "MALFORMED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = read_prepare_answer(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
  }
  EXPECT_TRUE(read_prepare_answer(prepare_body("rsa-sha256", std::string(256, 'a'), hash32, "1")));
}

TEST(MobilEndpoints, SignRecordAndBody) {
  const std::string id = "0123abcd-0000-4000-8000-00000000000f";
  auto ok = read_sign_answer("{\"sessionId\":\"" + id + "\",\"shortId\":\"0123abcd\"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->short_id, "0123abcd");
  // The first id is refused for its upper-case digits although the short id matches it. The other
  // two have a good id but a short id that is not its first eight characters: one differs in the
  // last digit, one is a digit short.
  for (const std::string& bad : std::vector<std::string>{"{\"sessionId\":\"0123ABCD-0000-4000-8000-00000000000f\",\"shortId\":\"0123ABCD\"}",
                                "{\"sessionId\":\"" + id + "\",\"shortId\":\"0123abce\"}",
                                "{\"sessionId\":\"" + id + "\",\"shortId\":\"0123abc\"}"}) {
    auto r = read_sign_answer(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "MALFORMED");
  }
  std::array<std::uint8_t, 32> digest{};
  // 0xfb followed by a zero byte gives the six-bit groups 62 and 48, written +w. The URL alphabet
  // would write -w, so this byte shows which alphabet is used.
  digest[0] = 0xfb;
  auto body = *dravik_qes_core::json::dump_compact(sign_request_body("tok", digest));
  EXPECT_EQ(body, "{\"digestAlg\":\"sha256\",\"digestB64\":\"+wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\","
                  "\"noticeHash\":\"" + notice_hash_hex() + "\",\"noticeVersion\":\"1.0\",\"prepareToken\":\"tok\"}");
}

TEST(MobilEndpoints, SessionRecord) {
  auto signed_with = [](const std::string& chain) {
    return "{\"state\":\"signed\",\"signatureB64\":\"QUFB\",\"certDerB64\":\"QkJC\",\"chainDerB64\":" + chain + "}";
  };
  // A null chain is read as an empty one, not as an error.
  auto none = read_session_answer(signed_with("null"));
  ASSERT_TRUE(none);
  const auto* s = std::get_if<MobilSigned>(&none->value);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->chain.empty());
  EXPECT_EQ(s->certificate, (std::vector<std::uint8_t>{'B', 'B', 'B'}));
  // Four chain entries pass and five, further down, refuse the answer. Equal entries are kept, not
  // merged.
  auto four = read_session_answer(signed_with("[\"QQ==\",\"QQ==\",\"QQ==\",\"QQ==\"]"));
  ASSERT_TRUE(four);
  EXPECT_EQ(std::get<MobilSigned>(four->value).chain.size(), 4u);

  // A failed state without a code is still a valid answer and takes the general failure code.
  auto failed = read_session_answer("{\"state\":\"failed\"}");
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<MobilSessionState::Failed>(failed->value).error.code, "MOBIL_ZOZO_FAILED");
  auto cancel = read_session_answer("{\"state\":\"failed\",\"code\":\"USER_CANCEL\"}");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(std::get<MobilSessionState::Failed>(cancel->value).error.message_tr,
            "Zozo isteğini telefonunuzdan reddettiniz.");
  EXPECT_TRUE(std::holds_alternative<MobilSessionState::Expired>(read_session_answer("{\"state\":\"expired\"}")->value));
  EXPECT_TRUE(std::holds_alternative<MobilSessionState::Pending>(read_session_answer("{\"state\":\"pending\"}")->value));

  // State names are case-sensitive, and nothing may follow the value. A signed state needs its
  // certificate, and one chain entry that is empty or no string refuses the whole answer.
  for (const std::string& bad : std::vector<std::string>{signed_with("[\"QQ==\",\"QQ==\",\"QQ==\",\"QQ==\",\"QQ==\"]"), signed_with("[1]"),
                                std::string("{\"state\":\"signed\",\"signatureB64\":\"QUFB\"}"),
                                std::string("{\"state\":\"PENDING\"}"), std::string("{\"state\":\"pending\"} {}"),
                                std::string("{\"state\":\"signed\",\"signatureB64\":\"QUFB\",\"certDerB64\":\"QkJC\","
                                            "\"chainDerB64\":[\"\"]}")}) {
    SCOPED_TRACE(bad);
    auto r = read_session_answer(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "MALFORMED");
  }
}

TEST(MobilEndpoints, NameMatch) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto cert = [&](std::vector<std::pair<std::string, std::string>> subject) {
    kit::CertSpec spec;
    spec.subject = std::move(subject);
    spec.not_before = now - 60;
    spec.not_after = now + 3600;
    return kit::self_sign(spec).der;
  };
  const auto one = cert({{"C", "TR"}, {"CN", "İSMAİL IŞIK"}});
  // Letters are raised by Turkish rules, i to İ and ı to I, and blanks are trimmed and collapsed,
  // so the typed name becomes İSMAİL IŞIK. Plain ISMAIL ISIK consists of other letters and does
  // not match.
  EXPECT_EQ(cert_name_matches("  ismail   ışık ", one), std::optional<std::string>("İSMAİL IŞIK"));
  EXPECT_EQ(cert_name_matches("ISMAIL ISIK", one), std::nullopt);
  EXPECT_EQ(cert_name_matches("   ", one), std::nullopt);
  EXPECT_EQ(cert_name_matches("", one), std::nullopt);
  // Exactly one common name is required: two are refused even when equal, and an organization name
  // does not stand in for a missing one.
  const auto two = cert({{"CN", "ALİ VELİ"}, {"CN", "ALİ VELİ"}});
  EXPECT_EQ(cert_name_matches("ali veli", two), std::nullopt);
  const auto none = cert({{"O", "ALİ VELİ"}});
  EXPECT_EQ(cert_name_matches("ali veli", none), std::nullopt);
  EXPECT_EQ(cert_name_matches("ali veli", std::vector<std::uint8_t>{0x30, 0x00}), std::nullopt);
  // The tab becomes a space and ß grows to SS, so the result can be longer than the input.
  EXPECT_EQ(normalize_person_name("straße\tçiğdem"), "STRASSE ÇİĞDEM");
}

}  // namespace
