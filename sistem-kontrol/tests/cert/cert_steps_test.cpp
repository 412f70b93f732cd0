/*
 * Checks what is read from a certificate and the two rows built on it, whether a usable
 * certificate is on the card and whether it is still valid. Real certificates are made with
 * OpenSSL: a key goes into cert_for, the DER into info, which adds the text fields a driver
 * listing would carry, and listing wraps the result as one module's diagnosis. Dates and issuer in
 * info are set apart from the DER, so the validity cases move them without issuing a new
 * certificate. Expected texts are compared in full.
 */
#include "checks/cert/cert_steps.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "checks/cert/cert_facts.h"
#include "kit/cert_factory.h"
#include "util/clock.h"
#include "util/rfc3339_micros.h"

namespace dravik_sistem_kontrol::checks::cert {
namespace {

using engine::RemedyCode;
using engine::StepStatus;
namespace pkcs11 = dravik_qes_core::pkcs11;
using namespace std::chrono_literals;

// Makes the key types that the factory helpers do not cover. A parameter is the curve name for
// "EC", RSA-PSS goes through a context so that its size can be set to 2048 bits, and the Edwards
// curves need nothing but their name.
dravik_test::Key keygen(const char* type, const char* param = nullptr) {
  EVP_PKEY* k = nullptr;
  if (param != nullptr) {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, type, param);
  } else if (std::string(type) == "RSA-PSS") {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
    // A failing step leaves k null, and so does a null context, which ends the chain at its first
    // test. Freeing a null context is allowed, and the check below turns the null key into an
    // exception.
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1) {
      EVP_PKEY_generate(ctx, &k);
    }
    EVP_PKEY_CTX_free(ctx);
  } else {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
  if (k == nullptr) throw std::runtime_error(std::string("test: no key of type ") + type);
  // The returned handle owns the key and frees it with EVP_PKEY_free.
  return dravik_test::Key(k, EVP_PKEY_free);
}

const dravik_test::Key& issuer_key() {
  // Generated on first use and kept for the whole run, since making an RSA key is slow and every
  // certificate here is signed with it. The subject key is only embedded, so key types that the
  // program cannot sign with can still be certified.
  static const dravik_test::Key k = dravik_test::make_rsa_key(2048);
  return k;
}

// A certificate for `key` issued by a fixed RSA key, with `ext` lines ("keyUsage=nonRepudiation").
std::vector<std::uint8_t> cert_for(const dravik_test::Key& key, const std::vector<std::string>& ext) {
  dravik_test::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Deneme Kişi"}};
  spec.not_before = dravik_test::utc(2025, 1, 1);
  spec.not_after = dravik_test::utc(2030, 1, 1);
  spec.extensions = dravik_test::extension_lines(ext);
  return dravik_test::make_cert(spec, key, {{"C", "TR"}, {"O", "Örnek A.Ş."}, {"CN", "Test CA"}}, issuer_key());
}

// The defaults repeat the validity period inside the DER, but the issuer text says "Örnek" where
// the DER says "Örnek A.Ş.". An expected "Örnek" therefore shows that the name came from the text
// field.
pkcs11::CertInfo info(std::vector<std::uint8_t> der, std::string valid_to = "2030-01-01T00:00:00Z",
                      std::string valid_from = "2025-01-01T00:00:00Z", std::string issuer = "CN=Test CA,O=Örnek,C=TR") {
  pkcs11::CertInfo i;
  i.der = std::move(der);
  i.valid_to = std::move(valid_to);
  i.valid_from = std::move(valid_from);
  i.issuer = std::move(issuer);
  return i;
}

real::ModuleDiagnosis listing(std::vector<pkcs11::CertInfo> certs) {
  return real::ModuleDiagnosis{"/usr/lib/softhsm/libsofthsm2.so", 5, real::ListingCertificates{std::move(certs)}, {}};
}

// The certificate that counts as a signing one, with nonRepudiation set. Its counterpart below has
// digitalSignature only and must not be offered for signing. Both are built once and shared by the
// tests.
const std::vector<std::uint8_t>& rsa_signing() {
  static const auto der = cert_for(dravik_test::make_rsa_key(2048), {"keyUsage=critical,nonRepudiation"});
  return der;
}
const std::vector<std::uint8_t>& rsa_auth() {
  static const auto der = cert_for(dravik_test::make_rsa_key(2048), {"keyUsage=critical,digitalSignature"});
  return der;
}

TEST(CertFacts, KeyTypesFromTheSubjectKey) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> der;
    KeyType type;
  };
  // The three NIST curves have their own types and any other curve falls back to Ec, as brainpool
  // does. Ed448 and bytes that are no certificate both give Unknown.
  const std::vector<Case> cases = {
      {"rsa", rsa_signing(), KeyType::Rsa},
      {"rsa-pss", cert_for(keygen("RSA-PSS"), {}), KeyType::RsaPss},
      {"p-256", cert_for(dravik_test::make_ec_key("P-256"), {}), KeyType::EcP256},
      {"p-384", cert_for(dravik_test::make_ec_key("P-384"), {}), KeyType::EcP384},
      {"p-521", cert_for(dravik_test::make_ec_key("P-521"), {}), KeyType::EcP521},
      {"brainpool", cert_for(keygen("EC", "brainpoolP256r1"), {}), KeyType::Ec},
      {"ed25519", cert_for(keygen("ED25519"), {}), KeyType::Ed25519},
      {"ed448", cert_for(keygen("ED448"), {}), KeyType::Unknown},
      {"broken", {0x30, 0x03, 0x02, 0x01, 0x01}, KeyType::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(cert_key_type(c.der), c.type) << c.name;
  EXPECT_TRUE(key_type_unsupported(KeyType::RsaPss));
  EXPECT_TRUE(key_type_unsupported(KeyType::Ec));
  EXPECT_TRUE(key_type_unsupported(KeyType::Ed25519));
  // Unknown is kept apart from unsupported: a key that could not be identified leads to a warning
  // that it was not checked, not to the claim that it cannot sign.
  EXPECT_FALSE(key_type_unsupported(KeyType::Unknown));
  EXPECT_FALSE(key_type_unsupported(KeyType::EcP384));
}

// signing_usage has three values: 1 when the key usage allows signing, 0 when the extension is
// there without it, and 2 when there is no extension or the certificate cannot be decoded.
TEST(CertFacts, UsageCaAndBrokenDer) {
  const CertFacts signing = cert_facts(info(rsa_signing()));
  EXPECT_EQ(signing.signing_usage, 1);
  EXPECT_FALSE(signing.is_ca);
  EXPECT_EQ(cert_facts(info(rsa_auth())).signing_usage, 0);
  EXPECT_EQ(cert_facts(info(cert_for(dravik_test::make_ec_key(), {}))).signing_usage, 2);
  EXPECT_TRUE(cert_facts(info(cert_for(dravik_test::make_ec_key(), {"basicConstraints=critical,CA:TRUE"}))).is_ca);

  const CertFacts broken = cert_facts(info({0x01, 0x02}));
  EXPECT_EQ(broken.signing_usage, 2);
  EXPECT_EQ(broken.key_type, KeyType::Unknown);
  EXPECT_TRUE(broken.key_type_unknown);
  EXPECT_TRUE(broken.valid_to);  // the text fields are read all the same
  EXPECT_EQ(broken.issuer_org, "Örnek");
  // An empty DER means the listing gave no certificate bytes, which is not the same as bytes that
  // fail to decode, so the flag stays false. The "empty der" row of the decision table passes for
  // this reason.
  EXPECT_FALSE(cert_facts(info({})).key_type_unknown);
  // Month 13 does not parse, and the field stays empty instead of being rolled over into the next
  // year.
  EXPECT_FALSE(cert_facts(info({}, "2030-13-01T00:00:00Z")).valid_to);
}

TEST(CertFacts, IssuerOrganisation) {
  // The first "O=" decides even if it is blank, so "O= ,O=Örnek" gives none. The name is matched
  // in capitals and without a space before the sign. An escaped or quoted comma belongs to the
  // value, and an "O=" inside another quoted value is skipped. Spaces around the value are
  // trimmed.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"CN=Test CA,O=Örnek\\, A.Ş.,C=TR", "Örnek, A.Ş."},
      {"CN=Test CA,C=TR", std::nullopt},
      {"o=x", std::nullopt},
      {"O= ,O=Örnek", std::nullopt},
      {"CN=x, O = Kurum ,C=TR", std::nullopt},  // "O =" is not "O="
      {"CN=x, O=\"Kurum, Ltd\" ,C=TR", "Kurum, Ltd"},
      {"CN=\"a,O=b\",O=Doğru", "Doğru"},
      {"", std::nullopt},
  };
  for (const auto& [issuer, want] : cases) EXPECT_EQ(issuer_organisation(issuer), want) << issuer;
  CertFacts none;
  EXPECT_EQ(cert_provider_name(none), "Sertifika sağlayıcısı");
  CertFacts hidden;
  // U+202E reverses the direction of the text after it. It is removed before the name is shown, so
  // that an issuer name cannot rearrange the sentence around it.
  hidden.issuer_org = "Kurum\u202e A.Ş.";
  EXPECT_EQ(cert_provider_name(hidden), "Kurum A.Ş.");
}

TEST(CertDate, ShownInPlusThreeHours) {
  // Days change at 21:00 UTC: 21:00:00 is midnight of the 15th at +3, and one second earlier is
  // still the 14th. The last second of 9999 would move into the year 10000, which has no
  // four-digit form, and gives an empty text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2027-03-14T21:00:00Z", "15.03.2027"},
      {"2027-03-14T20:59:59Z", "14.03.2027"},
      {"2027-03-05T00:00:00+03:00", "05.03.2027"},
      {"9999-12-31T23:59:59Z", ""},
      {"0000-01-01T00:00:00Z", "01.01.0000"},
  };
  for (const auto& [text, want] : cases) {
    auto t = dravik_qes_core::util::parse_rfc3339_micros(text);
    // Stops the test on a text that does not parse, because the next line dereferences the result.
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(format_cert_date(*t), want) << text;
  }
}

// CA certificates are left out first, then those whose key usage rules out signing, and the key
// types of the rest decide. Without any certificate the kind of listing gives the reason.
TEST(CertReadable, DecisionTable) {
  const auto ed = cert_for(keygen("ED25519"), {});
  const auto pss = cert_for(keygen("RSA-PSS"), {});
  const auto bp = cert_for(keygen("EC", "brainpoolP256r1"), {});
  const auto ca = cert_for(dravik_test::make_ec_key(), {"basicConstraints=critical,CA:TRUE"});
  struct Case {
    std::string name;
    std::vector<real::ModuleDiagnosis> diagnoses;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
    std::optional<std::string> raw;
  };
  const std::string pass = "Kartınızda imza için kullanılabilecek bir sertifika bulundu. Sertifikanın türü ve "
                           "geçerliliği bu ekranda denetlenmedi.";
  // An absent key usage counts as able to sign. Some unsupported keys give a warning that names
  // the other certificate, and nothing but unsupported keys fails. Each type is named once in a
  // fixed order, so two Ed25519 keys read "2 (Ed25519)". A timeout after loading is treated like
  // an empty reader, and one before loading like a driver that does not answer. Raw is empty when
  // no end certificate was listed.
  std::vector<Case> cases = {
      {"signing and auth", {listing({info(rsa_signing()), info(rsa_auth())})}, StepStatus::Pass, std::nullopt, pass,
       "zozo sertifikası: 1"},
      {"auth only", {listing({info(rsa_auth())})}, StepStatus::Warn, RemedyCode::SertifikaYok,
       "Kartınızda imza için kullanılabilecek bir sertifika bulunamadı. Kartta yalnız kimlik doğrulama ya da "
       "şifreleme sertifikası olabilir; sertifikanızı aldığınız elektronik sertifika hizmet sağlayıcınıza (ESHS) "
       "başvurun.",
       "uç sertifika: 1; imza kullanımı olan: 0"},
      {"no key usage", {listing({info(cert_for(dravik_test::make_rsa_key(), {}))})}, StepStatus::Pass, std::nullopt,
       pass, "zozo sertifikası: 1"},
      {"ed25519 and rsa", {listing({info(ed), info(rsa_signing())})}, StepStatus::Warn,
       RemedyCode::SertifikaTuruDesteklenmiyor,
       "2 sertifikadan 1 tanesinin anahtar türü (Ed25519) desteklenmiyor; bu sürüm bu sertifika türüyle imza "
       "atamıyor. Diğer sertifikanızla imza atabilirsiniz.",
       "uç sertifika: 2; desteklenmeyen anahtar türü: 1 (Ed25519)"},
      {"three unsupported", {listing({info(pss), info(ed), info(bp)})}, StepStatus::Fail,
       RemedyCode::SertifikaTuruDesteklenmiyor,
       "Kartınızdaki sertifikanın anahtar türü (EC, Ed25519, RSA-PSS) desteklenmiyor; bu sürüm bu sertifika "
       "türüyle imza atamıyor.",
       "uç sertifika: 3; desteklenmeyen anahtar türü: 3 (EC, Ed25519, RSA-PSS)"},
      {"two ed25519", {listing({info(ed), info(ed)})}, StepStatus::Fail, RemedyCode::SertifikaTuruDesteklenmiyor,
       "Kartınızdaki sertifikanın anahtar türü (Ed25519) desteklenmiyor; bu sürüm bu sertifika türüyle imza "
       "atamıyor.",
       "uç sertifika: 2; desteklenmeyen anahtar türü: 2 (Ed25519)"},
      {"broken der", {listing({info({0x01})})}, StepStatus::Warn, RemedyCode::SertifikaOkunamadi,
       "Kartınızdaki sertifikanın anahtar türü belirlenemedi; bu sertifikayla imza atılıp atılamayacağı bu ekranda "
       "doğrulanamadı.",
       "zozo sertifikası: 1; anahtar türü belirlenemeyen: 1"},
      {"empty der", {listing({info({})})}, StepStatus::Pass, std::nullopt, pass, "zozo sertifikası: 1"},
      {"only a ca", {listing({info(ca)})}, StepStatus::Fail, RemedyCode::SertifikaYok,
       "Kartta yalnız kök ya da ara sertifika var; imza sertifikası bulunamadı.", std::nullopt},
      {"listed nothing", {listing({})}, StepStatus::Fail, RemedyCode::SertifikaYok,
       "PIN girmeden okunabilen sertifika bulunamadı; kartınıza uygun sürücü kurulu olmayabilir.", std::nullopt},
      {"list failed", {{"/usr/lib/a.so", 0, real::ListingFailed{"x"}, {}}}, StepStatus::Fail,
       RemedyCode::SertifikaOkunamadi, "Karttaki sertifikalar okunamadı.", std::nullopt},
      {"timed out", {{"/usr/lib/a.so", 0, real::ListingTimedOut{false}, {}}}, StepStatus::Fail,
       RemedyCode::SurucuYanitVermiyor, "Kart yazılımı yanıt vermedi; sertifikalar okunamadı.", std::nullopt},
      {"no card", {{"/usr/lib/a.so", 0, real::ListingNoCard{}, {}}}, StepStatus::Fail, RemedyCode::KartTakiliDegil,
       "Kart yazılımı çalışıyor ama takılı kart ya da USB token görünmüyor.", std::nullopt},
      {"loaded then timed out", {{"/usr/lib/a.so", 0, real::ListingTimedOut{true}, {}}}, StepStatus::Fail,
       RemedyCode::KartTakiliDegil, "Kart yazılımı çalışıyor ama takılı kart ya da USB token görünmüyor.",
       std::nullopt},
      {"nothing", {}, StepStatus::Fail, RemedyCode::SertifikaOkunamadi, "Sertifika okunamadı.", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto row = sk_cert_step(c.diagnoses);
    EXPECT_EQ(row.id, engine::CheckItemId::CertReadable) << c.name;
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.remedy, c.remedy) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    EXPECT_EQ(row.raw, c.raw) << c.name;
  }
}

// An expired certificate is reported before one that is not yet valid, whatever their order in the
// list, and a valid one beside it turns the failure into a warning.
TEST(CertValidity, DecisionTable) {
  // Dereferences without a check, so it may be given only literals that are known to parse.
  const auto at = [](const char* text) { return *dravik_qes_core::util::parse_rfc3339_micros(text); };
  const Instant end = at("2027-03-14T21:00:00Z");
  const std::string future_end = "2027-03-14T21:00:00Z";
  // This sentence and the next begin with a space because they are appended to the main one, this
  // one first.
  const std::string other_valid = " Kartta geçerli başka bir imza sertifikası var.";
  const std::string clock = " Bilgisayarınızın tarih ve saati yanlış görünüyor; önce onu düzeltip yeniden deneyin.";
  struct Case {
    std::string name;
    std::vector<pkcs11::CertInfo> certs;
    Instant now;
    // Passed to the step as its third argument. SistemSaati here means the clock was found wrong,
    // which adds the clock sentence to the expired row.
    std::optional<RemedyCode> api;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
  };
  // The end itself is already expired. At 2678400 seconds, exactly 31 days, there is no warning
  // yet; one second less is 30 whole days and warns, and five hours are shown as 0 days because
  // the count is cut off, not rounded. In the "not yet valid" row the remedy and the text already
  // point at the clock, so the clock sentence is not added a second time.
  const std::vector<Case> cases = {
      {"equal to the end is expired", {info(rsa_signing(), future_end)}, end, std::nullopt, StepStatus::Fail,
       RemedyCode::SertifikaSuresiDolmus, "Örnek sertifikasının süresi 15.03.2027 tarihinde dolmuş."},
      {"31 days to the second", {info(rsa_signing(), future_end)}, end - std::chrono::seconds(2678400), std::nullopt,
       StepStatus::Pass, std::nullopt, "Sertifikanızın süresi dolmamış. En yakın bitiş: Örnek, 15.03.2027."},
      {"one second less", {info(rsa_signing(), future_end)}, end - std::chrono::seconds(2678399), std::nullopt,
       StepStatus::Warn, RemedyCode::SertifikaSuresiYaklasiyor,
       "Örnek sertifikasının süresi 15.03.2027 tarihinde doluyor (30 gün kaldı)."},
      {"five hours", {info(rsa_signing(), future_end)}, end - 5h, std::nullopt, StepStatus::Warn,
       RemedyCode::SertifikaSuresiYaklasiyor, "Örnek sertifikasının süresi 15.03.2027 tarihinde doluyor (0 gün kaldı)."},
      {"expired beside a valid one, clock off",
       {info(rsa_signing(), "2026-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "O=Eski"), info(rsa_signing(), future_end)},
       at("2026-06-01T00:00:00Z"), RemedyCode::SistemSaati, StepStatus::Warn, RemedyCode::SertifikaSuresiDolmus,
       "Eski sertifikasının süresi 01.01.2026 tarihinde dolmuş." + other_valid + clock},
      {"not yet valid", {info(rsa_signing(), future_end, "2026-06-02T00:00:00Z")}, at("2026-06-01T00:00:00Z"),
       RemedyCode::SistemSaati, StepStatus::Fail, RemedyCode::SistemSaati,
       "Örnek sertifikası 02.06.2026 tarihinden önce geçerli değil. Bilgisayarınızın tarihi yanlış olabilir."},
      {"expired wins over not yet valid",
       {info(rsa_signing(), future_end, "2026-06-02T00:00:00Z"), info(rsa_signing(), "2026-01-01T00:00:00Z")},
       at("2026-06-01T00:00:00Z"), std::nullopt, StepStatus::Fail, RemedyCode::SertifikaSuresiDolmus,
       "Örnek sertifikasının süresi 01.01.2026 tarihinde dolmuş."},
      {"no end date", {info(rsa_signing(), "yarın")}, end, std::nullopt, StepStatus::Warn,
       RemedyCode::SertifikaOkunamadi, "Sertifikanın geçerlilik tarihi okunamadı."},
      {"no candidate", {info(rsa_auth())}, end, std::nullopt, StepStatus::Skipped, std::nullopt,
       "Zozo için kullanılabilecek sertifika bulunamadığı için denetlenmedi."},
  };
  for (const Case& c : cases) {
    // The certificates are listed anew for each case and the time comes from the table, so the
    // result does not depend on the day the test runs.
    const auto row = cert_validity_step({listing(c.certs)}, c.now, c.api);
    EXPECT_EQ(row.id, engine::CheckItemId::CertValidity) << c.name;
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.remedy, c.remedy) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    EXPECT_FALSE(row.raw) << c.name;
  }
}

}  // namespace
}  // namespace dravik_sistem_kontrol::checks::cert
