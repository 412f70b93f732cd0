// sign_pdf's timestamp stage end to end: a direct authority with the stored credential over verified TLS,
// the authority's CRL collected and checked, a token for another imprint, the strict abort when neither the
// certificate's status nor a timestamp could be had, the proxy's one refresh, and no secret at rest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/account_key.h"
#include "kit/loopback_tls.h"
#include "logging/log.h"
#include "sign/sign_road_rig.h"
#include "tsa/stored_credential.h"

namespace {

using namespace sign_road_test;

// The Basic value demanded in the first test encodes u: followed by this password, so the two
// change together. The scan in the last test looks for this exact text on disk.
constexpr const char* kTsaPassword = "Gizli-Parola-5qZ";

// The gate switched off for one scope.
struct GateOff {
  // The setting belongs to the whole process, and the destructor removes it instead of restoring
  // an earlier value. Scopes therefore must not nest: when an inner one ends, the variable is gone
  // for the outer one too.
  GateOff() { ::setenv("DRAVIK_DISABLE_PRESIGN_GATE", "1", 1); }
  ~GateOff() { ::unsetenv("DRAVIK_DISABLE_PRESIGN_GATE"); }
};

class SignRoadTimestamp : public SignRoad {
 protected:
  fs::path input_pdf() {
    const fs::path pdf = home_.path() / "belge.pdf";
    write_text(pdf, pdf_one_page());
    return pdf;
  }
  // Null stands both for a run that ended in an error text and for one with another outcome, so
  // callers print whichever the run holds. The pointer leads into the run, which has to outlive
  // it.
  static const SignPdfResult::TimestampFailed* timestamp_failed(const Run& run) {
    if (!run.result) return nullptr;
    return std::get_if<SignPdfResult::TimestampFailed>(&run.result->value);
  }
};

TEST_F(SignRoadTimestamp, StoredCredentialGoesToTheAuthorityOverTlsOnlyWhenAsked) {
  sign_in();
  const auto tls = kit::make_loopback_tls();
  kit::write_pem(home_.path() / "tsa-ca.pem", tls.ca_pem);
  direct_ca_ = (home_.path() / "tsa-ca.pem").string();
  kit::KitTsa tsa(tsa_identity(), &tls);
  kit::TsaKnobs demand;
  demand.basic_auth = "Basic " + std::string("dTpHaXpsaS1QYXJvbGEtNXFa");  // u:Gizli-Parola-5qZ
  tsa.set_knobs(demand);
  const std::string url = "https://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  // A false result means the credential was saved. It is stored before either request and under
  // the same address, so the refusal below comes from the request's false flag and not from an
  // empty store.
  ASSERT_FALSE(tsa::tsa_credential_save(*store_, url, tsa::CredWire{"u", kTsaPassword}));

  const fs::path pdf = input_pdf();
  const std::string input = read_text(pdf);
  // Without the stored credential the authority refuses, and nothing is saved.
  SignPdfRequest plain = request(pdf, rsa_, "B-T");
  plain.timestamp_source = TimestampSource{TimestampSource::Direct{url, false}};
  const fs::path out = home_.path() / "imzali.pdf";
  Run refused = sign(std::move(plain), out.string());
  const auto* failed = timestamp_failed(refused);
  ASSERT_NE(failed, nullptr) << (refused.result ? sign_pdf_result_json(*refused.result).dump() : refused.result.error());
  EXPECT_NE(failed->message_tr.find("Zaman damgası sunucusu kimlik bilgilerini reddetti."), std::string::npos)
      << failed->message_tr;
  EXPECT_FALSE(fs::exists(out));
  // The last request received is the one just refused. That it carries no such header shows the
  // stored credential was held back, not sent and rejected.
  EXPECT_EQ(tsa.request_heads().back().find("Authorization"), std::string::npos);

  // With it: signed at B-T, the token checked against the authority's CRL.
  SignPdfRequest with = request(pdf, rsa_, "B-T");
  with.timestamp_source = TimestampSource{TimestampSource::Direct{url, true}};
  Run run = sign(std::move(with), out.string());
  ASSERT_TRUE(run.result) << run.result.error();
  const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
  ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(done->achieved_level, "B-T");
  check_tools(out, input);
  openssl_oracles(out, true);
  EXPECT_EQ(tsa.requests().size(), 2u);
  EXPECT_EQ(read_text(pdf), input);
}

TEST_F(SignRoadTimestamp, RefusedTimestampsSaveNothing) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  // An authority whose certificate its root's CRL revokes.
  kit::KitTsa revoked(tsa_identity("/tsa-revoked.crl"));
  // The CRL can only be made once the authority has its certificate, because it lists that
  // certificate. Its path must equal the one given to tsa_identity above.
  crls_.serve("/tsa-revoked.crl", revoking_crl(root_, revoked.identity().tsa.der), kit::CrlServe::Der);
  const std::string revoked_url = "http://127.0.0.1:" + std::to_string(revoked.port()) + "/ts";
  const fs::path pdf = input_pdf();
  const std::string input = read_text(pdf);
  const fs::path target = home_.path() / "var.pdf";
  // The target already exists with known text, so a refusal that emptied or replaced it would show
  // in the comparison after the loop.
  write_text(target, "eski içerik");

  struct Row {
    const char* name;
    std::function<void(kit::TsaKnobs&)> knobs;
    std::string source_url;
    bool gate_off;
    const char* audit_code;
    bool retryable;
    bool waivable;
    const char* text_start;
    const char* contains;  // the client's own text inside the answer
  };
  // The flags differ by cause: only the revoked authority is not retryable, and only the row whose
  // certificate status is not verified cannot be waived. A wrong imprint gets a rejection code of
  // its own, while a wrong nonce already fails the exchange and gets the general abort code.
  const Row rows[] = {
      {"token for another imprint", [](kit::TsaKnobs& k) { k.tamper_imprint = true; }, url, false,
       "TIMESTAMP_REJECTED:TSR_IMPRINT_MISMATCH", true, true, "", ""},
      {"authority down, status not verified", [](kit::TsaKnobs&) {}, closed_origin_http(), true,
       "UNVERIFIED_STRICT_TIMESTAMP_ABORT", true, false,
       "Zozo kaydedilmedi. Sertifikanızın iptal durumu doğrulanamadığı için bu imzada zaman damgası zorunlu",
       "(Zaman damgası sunucusuna ulaşılamadı.)"},
      {"authority's certificate revoked", [](kit::TsaKnobs&) {}, revoked_url, false,
       "TIMESTAMP_REJECTED:TSA_CERT_REVOKED", false, true, "", ""},
      {"another request's nonce is refused by the exchange", [](kit::TsaKnobs& k) { k.tamper_nonce = true; }, url,
       false, "TIMESTAMP_REQUIRED_ABORT", true, true, "Zozo kaydedilmedi. Seçtiğiniz zaman damgalı imza için",
       "alınamadı: Zaman damgası yanıtı bu isteğe ait değil. Lütfen tekrar deneyin. Belge"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from fresh knobs, so that one row's tampering does not reach the next
    // through the shared authority.
    kit::TsaKnobs knobs;
    r.knobs(knobs);
    tsa.set_knobs(knobs);
    // The optional keeps the guard alive until the row ends; a guard declared inside the if would
    // remove the variable again before sign runs.
    std::optional<GateOff> off;
    if (r.gate_off) off.emplace();
    SignPdfRequest req = request(pdf, rsa_, "B-T");
    req.timestamp_source = TimestampSource{TimestampSource::Direct{r.source_url, false}};
    req.confirm_revocation_unavailable = r.gate_off;
    const std::string filter = ".action==\"sign_pdf\" and .error==\"" + std::string(r.audit_code) + "\"";
    // The log grows from row to row, so counting before and after shows that this attempt wrote
    // exactly one record with its code.
    const std::size_t before = audit_count(filter);
    Run run = sign(std::move(req), target.string());
    const auto* failed = timestamp_failed(run);
    ASSERT_NE(failed, nullptr) << (run.result ? sign_pdf_result_json(*run.result).dump() : run.result.error());
    EXPECT_EQ(failed->retryable, r.retryable);
    EXPECT_EQ(failed->waivable, r.waivable);
    EXPECT_TRUE(failed->message_tr.starts_with(r.text_start)) << failed->message_tr;
    EXPECT_NE(failed->message_tr.find(r.contains), std::string::npos) << failed->message_tr;
    EXPECT_EQ(audit_count(filter), before + 1);
    EXPECT_EQ(run.suggested.size(), 0u) << "the save dialog was shown";
  }
  EXPECT_EQ(read_text(pdf), input);
  EXPECT_EQ(read_text(target), "eski içerik");
  no_temporary_files(home_.path());
}

TEST_F(SignRoadTimestamp, ProxyRefusingTwiceIsRefreshedOnceAndAskedTwice) {
  sign_in();
  store_->keychain_set(auth::account_key("ali@x.com"), rig_.server.issue_refresh_token("ali@x.com"));
  // Two refusals are queued: the first sets off the refresh, the second meets the repeated request
  // and must end the attempt. With only one, the test could not tell a single refresh from a
  // repeated one.
  for (int i = 0; i < 2; ++i) {
    rig_.server.script("/api/v2/auth/rfc3161", ScriptedAnswer{.status = 401, .body = R"({"error":"unauthorized"})"});
  }
  const fs::path pdf = input_pdf();
  const fs::path target = home_.path() / "imzali.pdf";
  // No timestamp source is set here, unlike in the tests with a direct authority, and the request
  // goes to the product server's proxy.
  Run run = sign(request(pdf, rsa_, "B-T"), target.string());
  const auto* failed = timestamp_failed(run);
  ASSERT_NE(failed, nullptr) << (run.result ? sign_pdf_result_json(*run.result).dump() : run.result.error());
  EXPECT_TRUE(failed->retryable);
  EXPECT_TRUE(failed->waivable);
  EXPECT_EQ(rig_.server.requests_to("/api/v2/auth/rfc3161").size(), 2u);
  EXPECT_EQ(rig_.server.requests_to("/api/v2/auth/refresh").size(), 1u);
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"TIMESTAMP_REQUIRED_ABORT\""), 1u);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SignRoadTimestamp, NoPinOrAuthorityPasswordAtRest) {
  ::setenv("DRAVIK_LOG", "trace", 1);
  dravik_qes_core::logging::init_logging();
  // The PIN has eight digits because the scan is a plain substring search: a short one such as
  // 1234 could turn up by chance in a time or a digest.
  const std::string pin = "73918426";
  tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--change-pin", "--new-pin", pin});
  sign_in();
  const auto tls = kit::make_loopback_tls();
  kit::write_pem(home_.path() / "tsa-ca.pem", tls.ca_pem);
  direct_ca_ = (home_.path() / "tsa-ca.pem").string();
  kit::KitTsa tsa(tsa_identity(), &tls);
  const std::string url = "https://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  ASSERT_FALSE(tsa::tsa_credential_save(*store_, url, tsa::CredWire{"u", kTsaPassword}));

  const fs::path pdf = input_pdf();
  SignPdfRequest good = request(pdf, rsa_, "B-T");
  // The token now has the new PIN, so the request's PIN is replaced to match. The success below
  // also shows that the change took effect.
  good.pin = wk::SecretBytes(std::vector<std::uint8_t>(pin.begin(), pin.end()));
  good.timestamp_source = TimestampSource{TimestampSource::Direct{url, true}};
  Run signed_run = sign(std::move(good), (home_.path() / "imzali.pdf").string());
  ASSERT_TRUE(signed_run.result) << signed_run.result.error();
  ASSERT_TRUE(std::holds_alternative<SignPdfResult::Signed>(signed_run.result->value))
      << sign_pdf_result_json(*signed_run.result).dump();
  // A wrong PIN and a failed card signature are logged and audited too.
  SignPdfRequest wrong = request(pdf, rsa_, "B-B");
  const std::string wrong_pin = "55501234";
  wrong.pin = wk::SecretBytes(std::vector<std::uint8_t>(wrong_pin.begin(), wrong_pin.end()));
  // No save path stands for a cancelled dialog, yet the answer must be PinIncorrect: the card
  // refuses before the dialog could matter.
  Run refused = sign(std::move(wrong), std::nullopt);
  ASSERT_TRUE(refused.result) << refused.result.error();
  ASSERT_TRUE(std::holds_alternative<SignPdfResult::PinIncorrect>(refused.result->value));

  std::size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
    if (!e.is_regular_file()) continue;
    if (e.path().string().starts_with(hsm_.string())) continue;  // the token's own store
    const std::string bytes = read_text(e.path());
    ++scanned;
    for (const std::string& secret : {pin, wrong_pin, std::string(kTsaPassword)}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << e.path();
    }
  }
  // A walk that found no files would pass the checks above, so at least one must have been read,
  // and the audit must hold a real signing.
  EXPECT_GT(scanned, 0u);
  EXPECT_GT(audit_count(".action==\"sign_pdf\" and .success==true"), 0u);
}

}  // namespace
