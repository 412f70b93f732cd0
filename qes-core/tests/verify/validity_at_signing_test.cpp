// The signature files of an e-Yazışma package, signed in the test with certificates of chosen validity: the
// file of the asked kind is verified as detached CAdES, and a signer outside its validity period is explained
// as expired or not yet valid today.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>

#include "kit/cert_factory.h"
#include "verify/notes.h"
#include "verify/trust_source_note.h"
#include "verify/validity_at_signing.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using t::Bytes;

// The fixed time handed to the verifier as the current one, so the outcome for each certificate in
// Pki does not change with the machine's clock. It falls after the end of `expired` (1 January
// 2026), before the start of `not_yet` (1 January 2028) and inside `valid` (2025 to 2029). Moving
// it past one of these dates changes which note is expected.
const std::int64_t kNow = t::utc(2027, 6, 1, 12);

// Compared with the whole note, so a change of wording in the verifier has to be made here too.
const std::string kExpired =
    "Zozo zamanı kanıtlanamadı; sertifika bugün itibarıyla süresi dolmuş, imza anındaki durum doğrulanamadı.";
const std::string kNotYet =
    "Zozo zamanı kanıtlanamadı; sertifika bugün itibarıyla henüz geçerlilik süresine girmemiş, imza anındaki durum "
    "doğrulanamadı.";

// A valid signature whose revocation was not checked: left as it is.
const std::string kUnchecked =
    "İmzanın bütünlüğü ve sertifika zinciri doğrulandı; sertifikanın iptal durumu (OCSP/CRL) denetlenmedi. "
    "Sertifika iptal edilmişse bu imza geçerli olmayabilir.";

// Detached CAdES over `content` by `signer` (its certificate carried in the SignedData), DER.
Bytes cades_sign(const t::Issued& signer, const std::string& content) {
  auto cert = t::parse(signer.der);
  // The BIO reads the memory of `content` in place without copying it, so the string has to
  // outlive the signing call.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                               &BIO_free);
  // CMS_DETACHED leaves the content out of the result, CMS_BINARY keeps line ends from being
  // translated, so the digest is over the exact bytes, and CMS_CADES adds the signed attribute
  // that ties the signature to the signer's certificate.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(cert.get(), signer.key.get(), nullptr, in.get(), CMS_BINARY | CMS_DETACHED | CMS_CADES),
      &CMS_ContentInfo_free);
  // Failure is returned as empty bytes; the first test asserts that its signatures are not empty
  // before using them.
  if (!cms) return {};
  // A null pointer makes OpenSSL allocate the output, which is why it is copied and then released
  // with OPENSSL_free.
  unsigned char* out = nullptr;
  const int len = i2d_CMS_ContentInfo(cms.get(), &out);
  if (len <= 0) return {};
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

// The file as `openssl cms -outform PEM` writes it: Base64 in lines of 64 between the CMS armour lines.
Bytes pem_armoured(const Bytes& der) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes:
  // 4 bytes give 8 characters and a buffer of 9. The returned length leaves the NUL out, so the
  // resize drops it.
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(), static_cast<int>(der.size()));
  b64.resize(static_cast<std::size_t>(n));
  std::string text = "-----BEGIN CMS-----\n";
  // The last line may be shorter, as substr stops at the end: 100 characters give lines of 64 and
  // 36.
  for (std::size_t at = 0; at < b64.size(); at += 64) text += b64.substr(at, 64) + "\n";
  text += "-----END CMS-----\n";
  return Bytes(text.begin(), text.end());
}

struct Pki {
  t::Issued root, valid, expired, not_yet;
  Pki() {
    // The root comes first because leaf() signs with it. Its period, 2024 to 2034, contains those
    // of all three leaves, so at kNow only the signer's own dates can be out of range.
    root = t::make_root("Deneme Kok", t::utc(2024, 1, 1), t::utc(2034, 1, 1));
    valid = leaf("Gecerli Imzaci", t::utc(2025, 1, 1), t::utc(2029, 1, 1));
    expired = leaf("Suresi Dolmus Imzaci", t::utc(2025, 1, 1), t::utc(2026, 1, 1));
    not_yet = leaf("Erken Imzaci", t::utc(2028, 1, 1), t::utc(2030, 1, 1));
  }
  t::Issued leaf(const std::string& cn, std::int64_t nb, std::int64_t na) const {
    t::CertSpec s;
    s.subject = {{"C", "TR"}, {"CN", cn}};
    s.not_before = nb;
    s.not_after = na;
    s.extensions = t::leaf_extensions();
    return t::issue(root, s);
  }
};

// Built on first use and then shared, so the tests of one run use the same keys and certificates.
const Pki& pki() {
  static const Pki p;
  return p;
}

const std::string kContent = "<?xml version=\"1.0\"?><ust-veri>resmi yazi</ust-veri>";
// A view, not a copy: the string passed in must live as long as the result is used, so never pass
// a temporary that ends before the verification.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ValidityAtSigningText, ExplainsTheValidityOfTheSignerToday) {
  const Pki& k = pki();
  const Bytes valid = cades_sign(k.valid, kContent);
  const Bytes expired = cades_sign(k.expired, kContent);
  const Bytes not_yet = cades_sign(k.not_yet, kContent);
  ASSERT_FALSE(valid.empty());
  ASSERT_FALSE(expired.empty());
  ASSERT_FALSE(not_yet.empty());
  const Bytes expired_pem = pem_armoured(expired);
  // Makes sure the PEM case really carries armoured text and does not repeat the DER case.
  ASSERT_NE(std::string(expired_pem.begin(), expired_pem.end()).find("-----BEGIN CMS-----"), std::string::npos);

  struct Case {
    const char* name;
    const Bytes* signature;
    v::VerdictTr verdict;
    std::string note;  // the whole note expected
  };
  const Case cases[] = {
      {"valid signer", &valid, v::VerdictTr::Gecerli, kUnchecked},
      {"expired signer", &expired, v::VerdictTr::Dogrulanamadi, kExpired},
      {"expired signer, PEM file", &expired_pem, v::VerdictTr::Dogrulanamadi, kExpired},
      {"signer not yet valid", &not_yet, v::VerdictTr::Dogrulanamadi, kNotYet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const v::PackageSignatureFile files[] = {{*c.signature, bytes(kContent), v::PackageSignatureKind::Imza}};
    const v::PackageVerifyContext context{files, {k.root.der}, kNow, std::nullopt};
    const auto report = v::validity_at_signing_text(context, v::PackageSignatureKind::Imza);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->signatures.size(), 1u);
    const auto& s = report->signatures[0];
    EXPECT_EQ(s.verdict, c.verdict) << s.note.value_or("");
    // An absent note compares unequal to the text, so this fails without reading an empty
    // optional.
    EXPECT_EQ(s.note, c.note);
    if (c.verdict != v::VerdictTr::Gecerli) {
      EXPECT_EQ(s.sub_indication, v::SubIndication::OutOfBoundsNoPoe);
      EXPECT_EQ(s.note->find(v::kOutOfValiditySentence), std::string::npos);
    }
  }
}

TEST(ValidityAtSigningText, FirstFileOfTheKindOnlyAndTheUsersRoots) {
  const Pki& k = pki();
  const Bytes valid = cades_sign(k.valid, kContent);
  const Bytes expired = cades_sign(k.expired, kContent);
  const Bytes not_yet = cades_sign(k.not_yet, kContent);
  // The two Imza files have different signers, so the name in the report shows which was taken:
  // the expired one, first of its kind though second in the list.
  const v::PackageSignatureFile files[] = {
      {valid, bytes(kContent), v::PackageSignatureKind::Muhur},
      {expired, bytes(kContent), v::PackageSignatureKind::Imza},
      {not_yet, bytes(kContent), v::PackageSignatureKind::Imza},
  };
  v::PackageVerifyContext context{files, {k.root.der}, kNow, std::nullopt};
  // A kind with no file gives no report at all, not an empty one.
  EXPECT_FALSE(v::validity_at_signing_text(context, v::PackageSignatureKind::Paraf));
  const auto imza = v::validity_at_signing_text(context, v::PackageSignatureKind::Imza);
  ASSERT_TRUE(imza);
  ASSERT_EQ(imza->signatures.size(), 1u);
  EXPECT_EQ(imza->signatures[0].signer_cn, "Suresi Dolmus Imzaci");
  EXPECT_EQ(imza->signatures[0].note, kExpired);

  // The content the file signs is the one checked: another content fails the digest.
  const std::string other = kContent + " ";
  // The same signature verifies over kContent in `plain` below, so the added space alone causes
  // the digest failure.
  const v::PackageSignatureFile changed[] = {{valid, bytes(other), v::PackageSignatureKind::Muhur}};
  const auto failed = v::validity_at_signing_text({changed, {k.root.der}, kNow, std::nullopt},
                                                  v::PackageSignatureKind::Muhur);
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->signatures.size(), 1u);
  EXPECT_EQ(failed->signatures[0].sub_indication, v::SubIndication::HashFailure);

  // With the root among the user's own roots the report says where the trust comes from.
  const auto plain = v::validity_at_signing_text(context, v::PackageSignatureKind::Muhur);
  // Set only after `plain` was made. The root stays in the main list as well, so the two reports
  // differ only through this field.
  context.extra_roots = std::vector<Bytes>{k.root.der};
  const auto marked = v::validity_at_signing_text(context, v::PackageSignatureKind::Muhur);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(marked);
  ASSERT_EQ(marked->signatures.size(), 1u);
  EXPECT_EQ(plain->signatures[0].note, kUnchecked);
  ASSERT_TRUE(marked->signatures[0].note);
  EXPECT_NE(marked->signatures[0].note->find(v::kUserRootNote), std::string::npos);
}

TEST(ValidityAtSigningText, NotAFileOfSignatures) {
  const Pki& k = pki();
  // The armour is well formed, but its 20 Base64 characters hold just 15 bytes, too few for a
  // SignedData.
  const std::string junk = "-----BEGIN CMS-----\nbm90IGEgc2lnbmF0dXJl\n-----END CMS-----\n";
  const v::PackageSignatureFile files[] = {{bytes(junk), bytes(kContent), v::PackageSignatureKind::Paraf}};
  const auto report =
      v::validity_at_signing_text({files, {k.root.der}, kNow, std::nullopt}, v::PackageSignatureKind::Paraf);
  ASSERT_TRUE(report);
  for (const auto& s : report->signatures) EXPECT_NE(s.verdict, v::VerdictTr::Gecerli);
  // The loop above passes when there are no signatures, so this line demands either one entry that
  // is not valid or a report marked unverifiable.
  EXPECT_TRUE(report->signatures.size() == 1 || report->unverifiable);
}

}  // namespace
