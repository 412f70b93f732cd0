// The card signature is checked before a CMS is made; the CMS layout; the small certificate operations.
#include <gtest/gtest.h>

#include "asn1/der.h"
#include "cms/signed_attrs.h"
#include "pades/cert_info.h"
#include "pades/cms_build.h"
#include "pades/signer_key.h"
#include "support/pades_fixtures.h"
#include "x509/public_key_bits.h"

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ecdsa.h>

namespace {

using namespace dravik_qes_core;
using dravik_test::TestKey;
using pades::KeyKind;

// Builds only what the checks and the CMS builder are given here: encoded signed attributes,
// certificate and key kind. The message digest is taken over the bytes 1, 2, 3, so no PDF is
// involved. The results are dereferenced unchecked, so `s` must hold a certificate that parses and
// fits `kind`.
pades::PreparedPdf prepared_for(const dravik_test::TestSigner& s, KeyKind kind) {
  pades::PreparedPdf p;
  auto digest = x509::digest_for_key_kind(kind, std::vector<std::uint8_t>{1, 2, 3});
  auto set = cms::signed_attributes_build(digest, *cms::ess_cert_ids_for_signer(s.cert_der), kind);
  p.signed_attrs = *cms::signed_attributes_encode(*set);
  p.signer_cert = s.cert_der;
  p.key_kind = kind;
  return p;
}

// Signs the encoded signed attributes, hashed as `p.key_kind` asks, with the key of `s`. Nothing
// ties `s` to the certificate in `p`, which lets a test sign one signer's attributes with another
// signer's key.
std::vector<std::uint8_t> card_signature(const dravik_test::TestSigner& s, const pades::PreparedPdf& p,
                                         bool without_null = false) {
  return dravik_test::sign_digest(s.key.get(), x509::digest_for_key_kind(p.key_kind, p.signed_attrs), without_null);
}

TEST(SignerCertInfo, AcceptsGoodSignaturesAndRefusesEverythingElse) {
  auto rsa = dravik_test::make_signer(TestKey::Rsa2048);
  auto ec = dravik_test::make_signer(TestKey::P256);
  auto prsa = prepared_for(rsa, KeyKind::Rsa);
  auto pec = prepared_for(ec, KeyKind::EcP256);
  EXPECT_TRUE(pades::signer_cert_info(prsa, card_signature(rsa, prsa)));
  EXPECT_TRUE(pades::signer_cert_info(prsa, card_signature(rsa, prsa, true))) << "DigestInfo without NULL";
  EXPECT_TRUE(pades::signer_cert_info(pec, card_signature(ec, pec)));

  const pades::PadesError invalid(pades::PadesError::SignatureInvalid{});
  // Raw r‖s instead of DER.
  auto der_sig = card_signature(ec, pec);
  // d2i_ECDSA_SIG moves the pointer it is given, hence the separate `q`.
  ECDSA_SIG* es = nullptr;
  const unsigned char* q = der_sig.data();
  es = d2i_ECDSA_SIG(nullptr, &q, static_cast<long>(der_sig.size()));
  std::vector<std::uint8_t> raw(64);
  // Padding to 32 bytes keeps r and s in fixed halves: a value with a leading zero byte would
  // otherwise come out shorter and shift the layout. Both numbers belong to `es`, so it is freed
  // only after they are copied.
  BN_bn2binpad(ECDSA_SIG_get0_r(es), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(es), raw.data() + 32, 32);
  ECDSA_SIG_free(es);
  EXPECT_EQ(pades::signer_cert_info(pec, raw).error(), invalid);
  // A damaged RSA signature, another key's signature, a kind that differs from the certificate's.
  auto damaged = card_signature(rsa, prsa);
  // One flipped bit leaves the length as it was, so the refusal has to come from verification and
  // not from a size check.
  damaged[10] ^= 1;
  EXPECT_EQ(pades::signer_cert_info(prsa, damaged).error(), invalid);
  // Same algorithm and size, same attributes: only the key differs from the one in the
  // certificate.
  auto other = dravik_test::make_signer(TestKey::Rsa2048);
  EXPECT_EQ(pades::signer_cert_info(prsa, card_signature(other, prsa)).error(), invalid);
  // The signature below is made from `pec`, so it is valid for the certificate; the declared kind
  // alone is wrong.
  auto wrong_kind = pec;
  wrong_kind.key_kind = KeyKind::EcP384;
  EXPECT_EQ(pades::signer_cert_info(wrong_kind, card_signature(ec, pec)).error(), invalid);
  // No CMS is made from a signature that does not verify.
  EXPECT_EQ(pades::cms_build(prsa, damaged).error(), invalid);
}

TEST(CmsBuild, LayoutOfTheSignedData) {
  auto rsa = dravik_test::make_signer(TestKey::Rsa2048);
  auto p = prepared_for(rsa, KeyKind::Rsa);
  auto sig = card_signature(rsa, p);
  auto cms = pades::cms_build(p, sig);
  ASSERT_TRUE(cms) << cms.error().display();
  // OpenSSL reads it and finds one signer with our signed attributes.
  const unsigned char* in = cms->data();
  // The parser advances `in`, so it works on a copy of the data pointer.
  CMS_ContentInfo* ci = d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(cms->size()));
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(CMS_is_detached(ci), 1);
  // The get0 result is borrowed from `ci`, while the get1 list further down is owned by the caller
  // and has to be freed with its certificates.
  auto* infos = CMS_get0_SignerInfos(ci);
  ASSERT_EQ(sk_CMS_SignerInfo_num(infos), 1);
  auto* certs = CMS_get1_certs(ci);
  // `p.chain` is still empty, so the one certificate is the signer's own, which cms_build adds by
  // itself.
  EXPECT_EQ(sk_X509_num(certs), 1);
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(ci);
  // signedAttrs is the prepared SET behind the tag A0.
  std::vector<std::uint8_t> implicit = p.signed_attrs;
  // The card signed the form with the SET tag 0x31. Only this tag byte may differ in the CMS; a
  // re-encoded or reordered set would no longer match the signature.
  implicit[0] = 0xA0;
  EXPECT_NE(std::search(cms->begin(), cms->end(), implicit.begin(), implicit.end()), cms->end());
  EXPECT_NE(std::search(cms->begin(), cms->end(), sig.begin(), sig.end()), cms->end());

  // The chain: CA and leaf in DER order; the leaf repeated is refused.
  p.chain = {rsa.ca_der};
  auto with_ca = pades::cms_build(p, sig);
  ASSERT_TRUE(with_ca);
  auto pos_leaf = std::search(with_ca->begin(), with_ca->end(), rsa.cert_der.begin(), rsa.cert_der.end());
  auto pos_ca = std::search(with_ca->begin(), with_ca->end(), rsa.ca_der.begin(), rsa.ca_der.end());
  ASSERT_NE(pos_leaf, with_ca->end());
  ASSERT_NE(pos_ca, with_ca->end());
  // Which certificate sorts first depends on their bytes, so the expected order is computed by
  // comparing the two vectors.
  EXPECT_EQ(pos_ca < pos_leaf, rsa.ca_der < rsa.cert_der);
  // The leaf now arrives twice, once as signer certificate and once through the chain.
  p.chain = {rsa.cert_der};
  auto dup = pades::cms_build(p, sig);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().get_if<pades::PadesError::Cms>()->text.starts_with("cert set (chain): "));
}

// Despite its name, signature_algorithm_oid yields the RSA key size. A PSS key counts as RSA too,
// and input that is no certificate gives NotRsa instead of an error.
TEST(CertInfo, RsaKeyBits) {
  auto pss = dravik_test::generate_rsa_pss_key(3072);
  auto pss_cert = dravik_test::self_signed_cert(pss.get(), "PSS", true);
  EXPECT_EQ(pades::signature_algorithm_oid(pss_cert), (pades::RsaKeyBits{pades::RsaKeyBits::Kind::Bits, 3072}));
  auto rsa = dravik_test::make_signer(TestKey::Rsa1024);
  EXPECT_EQ(pades::signature_algorithm_oid(rsa.cert_der), (pades::RsaKeyBits{pades::RsaKeyBits::Kind::Bits, 1024}));
  auto ec = dravik_test::make_signer(TestKey::P256);
  EXPECT_EQ(pades::signature_algorithm_oid(ec.cert_der).kind, pades::RsaKeyBits::Kind::NotRsa);
  EXPECT_EQ(pades::signature_algorithm_oid(std::vector<std::uint8_t>{1, 2, 3}).kind, pades::RsaKeyBits::Kind::NotRsa);
  // public_key_bits counts from the top set bit; a leading zero byte is not counted.
  EXPECT_EQ(x509::public_key_bits(std::vector<std::uint8_t>{0x30, 0x08, 0x02, 0x03, 0x00, 0x80, 0x01, 0x02, 0x01, 0x03}),
            16u);
  // A SEQUENCE holding a single INTEGER has no exponent after the modulus, so there is no bit
  // count.
  EXPECT_FALSE(x509::public_key_bits(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x05}));
}

TEST(CertInfo, SubjectTextAndDecimalSerial) {
  // SEQUENCE { SET { C=TR }, SET { CN=Test } }
  std::vector<std::uint8_t> name = {0x30, 0x1e, 0x31, 0x0b, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02,
                                    'T',  'R',  0x31, 0x0d, 0x30, 0x0b, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x04,
                                    'T',  'e',  's',  't'};
  // The vector holds 30 bytes; less the two of the outer header, the length is 28 (0x1c).
  name[1] = static_cast<std::uint8_t>(name.size() - 2);
  // The name stores C first and CN last; the text runs from last to first.
  EXPECT_EQ(pades::cert_subject_text(name), "CN=Test,C=TR");
  auto longer = name;
  longer.push_back(0);
  EXPECT_FALSE(pades::cert_subject_text(longer));

  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;
  };
  // Serials come out as minimal signed INTEGER content: 128 is 0x80, whose top bit would read as
  // negative, so a zero byte goes in front; 256 needs none.
  for (const Case& c : {Case{"0", {0x00}}, Case{"128", {0x00, 0x80}}, Case{"256", {0x01, 0x00}}}) {
    EXPECT_EQ(*pades::parse_decimal_serial(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(pades::parse_decimal_serial("").error(), pades::PadesError::cms("signer ref serial: not a decimal"));
  EXPECT_EQ(pades::parse_decimal_serial("12a").error(), pades::PadesError::cms("signer ref serial: not a decimal"));
  // 2^160 - 1 is twenty 0xFF bytes plus the leading zero, 21 in all. The limit therefore applies
  // to the 20 bytes of magnitude, and one more is too long.
  const char* two160_minus1 = "1461501637330902918203684832716283019655932542975";
  const char* two160 = "1461501637330902918203684832716283019655932542976";
  auto max = pades::parse_decimal_serial(two160_minus1);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size(), 21u);
  EXPECT_EQ((*max)[0], 0x00);
  EXPECT_EQ((*max)[1], 0xFF);
  EXPECT_EQ(pades::parse_decimal_serial(two160).error(), pades::PadesError::cms("signer ref serial: too long"));
}

TEST(KeyKinds, FromCertificatesAndTheirErrors) {
  EXPECT_EQ(*pades::pades_signer_key_kind(dravik_test::make_signer(TestKey::P384).cert_der), KeyKind::EcP384);
  EXPECT_EQ(*pades::pades_signer_key_kind(dravik_test::make_signer(TestKey::Rsa2048).cert_der), KeyKind::Rsa);
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  auto ed_cert = dravik_test::self_signed_cert(ed, "ed");
  EVP_PKEY_free(ed);
  auto e = pades::pades_signer_key_kind(ed_cert);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "pades: unsupported signer key: public key algorithm 1.3.101.112");
  // An empty SEQUENCE is well-formed DER but no certificate. Only the start of the message is
  // compared, since the end is the parser's own wording.
  auto bad = pades::pades_signer_key_kind(std::vector<std::uint8_t>{0x30, 0x00});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("pades: CMS assembly failed: signer cert: DER parse error: signer certificate: "))
      << bad.error().display();
  std::vector<std::uint8_t> bytes{1, 2, 3};
  // P-521 takes a 64-byte digest, shorter than the curve's 66-byte numbers.
  EXPECT_EQ(x509::digest_for_key_kind(KeyKind::EcP521, bytes).size(), 64u);
  EXPECT_EQ(x509::digest_for_key_kind(KeyKind::EcP256, bytes).size(), 32u);
}

}  // namespace
