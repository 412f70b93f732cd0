// Signature values under a certificate's key: the accepted algorithms, RSASSA-PSS parameters and key rules.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "support/softhsm_fixture.h"
#include "x509/signature_value.h"

namespace {

namespace v = dravik_qes_core::x509;
namespace der = dravik_qes_core::asn1::der;
using dravik_test::Bytes;
using v::SignatureValueCheck;

const std::string kSha256 = "2.16.840.1.101.3.4.2.1";
const std::string kSha384 = "2.16.840.1.101.3.4.2.2";
const std::string kPss = "1.2.840.113549.1.1.10";
const std::string kMgf1 = "1.2.840.113549.1.1.8";

using Algor = std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)>;

// Decoding moves the pointer it is given, so a local copy is passed. Callers use the result as
// algor(...).get() inside one expression, where the temporary lives until the call returns;
// keeping only that raw pointer would leave it dangling.
Algor algor(const Bytes& encoded) {
  const unsigned char* p = encoded.data();
  Algor a(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(encoded.size())), X509_ALGOR_free);
  EXPECT_TRUE(a);
  return a;
}

// Without params the element is left out entirely, which is a different encoding from passing
// der::null_value(). The tests use both forms.
Bytes alg_id(const std::string& oid, std::optional<Bytes> params = std::nullopt) {
  std::vector<Bytes> parts = {der::oid(oid)};
  if (params) parts.push_back(*params);
  return der::sequence(parts);
}

// The cast keeps a single byte, and a DER INTEGER whose first content byte is 0x80 or more reads
// as negative. The values used here lie between 0 and 48.
Bytes small_int(int v) { return der::integer_from_content(Bytes{static_cast<std::uint8_t>(v)}); }

// The fields of RSASSA-PSS parameters; an empty optional leaves its field out of the encoding. The
// defaults name SHA-256 for both the hash and MGF1 and omit the salt length and trailer, so
// pss_alg({}) means SHA-256 with an unstated salt.
struct PssFields {
  std::optional<Bytes> hash = alg_id(kSha256);
  std::optional<Bytes> mgf = alg_id(kMgf1, alg_id(kSha256));
  std::optional<int> salt;
  std::optional<int> trailer;
};

// Each field is wrapped in its explicit context tag, 0xa0 to 0xa3, and added in ascending order as
// the SEQUENCE requires. With every field empty the parameters would be an empty SEQUENCE, not
// absent; alg_id(kPss) gives the absent form.
Bytes pss_alg(const PssFields& f) {
  std::vector<Bytes> fields;
  if (f.hash) fields.push_back(der::tlv(0xa0, *f.hash));
  if (f.mgf) fields.push_back(der::tlv(0xa1, *f.mgf));
  if (f.salt) fields.push_back(der::tlv(0xa2, small_int(*f.salt)));
  if (f.trailer) fields.push_back(der::tlv(0xa3, small_int(*f.trailer)));
  return alg_id(kPss, der::sequence(fields));
}

// Signs msg with the key, hashing it with md. A pss_salt selects PSS padding with that salt
// length; without one, an ordinary RSA key signs with PKCS #1 v1.5, and EC keys are used this way
// too.
Bytes sign(const dravik_test::Key& key, const EVP_MD* md, const Bytes& msg, std::optional<int> pss_salt = std::nullopt) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Owned by the digest context, so it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.get()), 1);
  if (pss_salt) {
    // The padding mode goes first because a salt length can be set only under PSS padding. The
    // MGF1 hash is not set, so it follows md, matching the defaults of PssFields.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, *pss_salt);
  }
  // The first call reports only an upper bound. An ECDSA signature in DER often comes out shorter,
  // so the buffer is cut to the length written by the second call; leftover bytes would count as
  // data after the signature.
  std::size_t len = 0;
  EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size());
  Bytes sig(len);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()), 1);
  sig.resize(len);
  return sig;
}

Bytes self_cert(const dravik_test::Key& key) {
  dravik_test::CertSpec spec;
  spec.subject = {{"CN", "Anahtar"}};
  spec.not_before = dravik_test::utc(2025, 1, 1);
  spec.not_after = dravik_test::utc(2035, 1, 1);
  return dravik_test::make_cert(spec, key);
}

// One RSA key and its certificate serve all tests of the suite, since generating a key is slow.
// The tests only read them, which keeps them independent of their order.
class RsaPss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new dravik_test::Key(dravik_test::make_rsa_key(2048));
    cert_ = new Bytes(self_cert(*key_));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete cert_;
  }
  // NotVerified means the check was carried out and the signature did not match; CannotVerify
  // means the algorithm, its parameters, the key or the form of the signature was not accepted.
  // The tests below depend on that difference.
  SignatureValueCheck check(const Bytes& sig, const Bytes& alg) {
    auto c = dravik_test::parse(*cert_);
    return v::verify_signature_value(c.get(), msg_, sig, algor(alg).get());
  }
  static dravik_test::Key* key_;
  static Bytes* cert_;
  const Bytes msg_ = {'i', 'm', 'z', 'a', 'l', 'i'};
};
dravik_test::Key* RsaPss::key_ = nullptr;
Bytes* RsaPss::cert_ = nullptr;

TEST_F(RsaPss, OmittedSaltTriesHashLengthThenTwentyThenZero) {
  // 32 is the SHA-256 output length. Each signature states its salt nowhere, so the verifier has
  // to find it by trying.
  for (int salt : {32, 20, 0}) {
    SCOPED_TRACE(salt);
    EXPECT_EQ(check(sign(*key_, EVP_sha256(), msg_, salt), pss_alg({})), SignatureValueCheck::Verified);
  }
  // A salt of 30 is none of the three candidates. The parameters themselves are acceptable, so the
  // answer is NotVerified, not CannotVerify.
  EXPECT_EQ(check(sign(*key_, EVP_sha256(), msg_, 30), pss_alg({})), SignatureValueCheck::NotVerified);
}

TEST_F(RsaPss, ExplicitSaltMustMatchExactly) {
  // 30 is outside the candidates for an omitted salt, so this signature can verify only if the
  // stated length is really used.
  const Bytes sig = sign(*key_, EVP_sha256(), msg_, 30);
  PssFields f;
  f.salt = 30;
  EXPECT_EQ(check(sig, pss_alg(f)), SignatureValueCheck::Verified);
  // A stated length is the only one tried: there is no fallback to other salts.
  f.salt = 32;
  EXPECT_EQ(check(sig, pss_alg(f)), SignatureValueCheck::NotVerified);
  f.salt = 30;
  // 1 is the field's default value, and writing it out is accepted.
  f.trailer = 1;
  EXPECT_EQ(check(sig, pss_alg(f)), SignatureValueCheck::Verified);
}

TEST_F(RsaPss, RefusedParameters) {
  // A correct signature with a salt of 32. The last case verifies it, so the refusals before it
  // come from the parameters and not from the signature.
  const Bytes sig = sign(*key_, EVP_sha256(), msg_, 32);
  struct Case {
    std::string label;
    Bytes alg;
    SignatureValueCheck expect;
  };
  // The standard gives omitted hash and mask fields SHA-1 defaults. Here an omission is refused,
  // just like SHA-1 named outright.
  PssFields no_mgf;
  no_mgf.mgf.reset();
  PssFields mgf_without_hash;
  mgf_without_hash.mgf = alg_id(kMgf1);
  PssFields mgf_other_hash;
  mgf_other_hash.mgf = alg_id(kMgf1, alg_id(kSha384));
  PssFields trailer2;
  trailer2.trailer = 2;
  PssFields no_hash;
  no_hash.hash.reset();
  // An explicit NULL after the MGF1 hash identifier is equivalent to leaving the parameters out,
  // so this is the one variant that must pass.
  PssFields mgf_null_params;
  mgf_null_params.mgf = alg_id(kMgf1, alg_id(kSha256, der::null_value()));
  PssFields sha1;
  sha1.hash = alg_id("1.3.14.3.2.26");
  const std::vector<Case> cases = {
      {"no maskGenAlgorithm", pss_alg(no_mgf), SignatureValueCheck::CannotVerify},
      {"MGF1 without its hash", pss_alg(mgf_without_hash), SignatureValueCheck::CannotVerify},
      {"MGF1 with another hash", pss_alg(mgf_other_hash), SignatureValueCheck::CannotVerify},
      {"trailerField 2", pss_alg(trailer2), SignatureValueCheck::CannotVerify},
      {"no hashAlgorithm", pss_alg(no_hash), SignatureValueCheck::CannotVerify},
      {"SHA-1", pss_alg(sha1), SignatureValueCheck::CannotVerify},
      {"parameters absent", alg_id(kPss), SignatureValueCheck::CannotVerify},
      {"parameters not PSS", alg_id(kPss, der::null_value()), SignatureValueCheck::CannotVerify},
      {"MGF1 hash with NULL parameters", pss_alg(mgf_null_params), SignatureValueCheck::Verified},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    EXPECT_EQ(check(sig, tc.alg), tc.expect);
  }
  // The parameters name SHA-256 while the caller asks for SHA-384, so they are refused before any
  // signature is involved.
  EXPECT_EQ(v::pss_params_check(algor(pss_alg({})).get(), v::DigestAlgId::Sha384).kind,
            v::PssParamsCheck::Kind::Refused);
  PssFields explicit_salt;
  explicit_salt.salt = 20;
  // The length comes back as written, 20, and is marked Explicit so that it is not mistaken for a
  // candidate.
  auto ok = v::pss_params_check(algor(pss_alg(explicit_salt)).get(), v::DigestAlgId::Sha256);
  EXPECT_EQ(ok.kind, v::PssParamsCheck::Kind::Explicit);
  EXPECT_EQ(ok.salt_length, 20);
}

TEST_F(RsaPss, Pkcs1AlgorithmsAndRefusedOids) {
  auto c = dravik_test::parse(*cert_);
  // No salt is given, so this is a PKCS #1 v1.5 signature.
  const Bytes sig256 = sign(*key_, EVP_sha256(), msg_);
  EXPECT_EQ(v::verify_signature_value(c.get(), msg_, sig256, algor(alg_id("1.2.840.113549.1.1.11", der::null_value())).get()),
            SignatureValueCheck::Verified);
  Bytes tampered = msg_;
  tampered[0] ^= 1;
  // The parameters are absent here and NULL above. NotVerified shows that the absent form is also
  // accepted and that the changed message is what fails.
  EXPECT_EQ(v::verify_signature_value(c.get(), tampered, sig256, algor(alg_id("1.2.840.113549.1.1.11")).get()),
            SignatureValueCheck::NotVerified);
  // The hash named by the OID is the one used.
  EXPECT_EQ(v::verify_signature_value(c.get(), msg_, sig256, algor(alg_id("1.2.840.113549.1.1.12")).get()),
            SignatureValueCheck::NotVerified);
  // This signature is correct for its algorithm, yet SHA-1 is refused before the value matters.
  const Bytes sig1 = sign(*key_, EVP_sha1(), msg_);
  EXPECT_EQ(v::verify_signature_value(c.get(), msg_, sig1, algor(alg_id("1.2.840.113549.1.1.5")).get()),
            SignatureValueCheck::CannotVerify);
  // This identifier names the RSA key type without a hash, so it does not say how the message was
  // digested.
  EXPECT_EQ(v::verify_signature_value(c.get(), msg_, sig256, algor(alg_id("1.2.840.113549.1.1.1")).get()),
            SignatureValueCheck::CannotVerify);
  // An ECDSA algorithm with an RSA key.
  EXPECT_EQ(v::verify_signature_value(c.get(), msg_, sig256, algor(alg_id("1.2.840.10045.4.3.2")).get()),
            SignatureValueCheck::CannotVerify);
}

TEST(SignatureValue, EcdsaOnTheKeysOwnCurve) {
  const Bytes msg = {1, 2, 3, 4};
  auto key = dravik_test::make_ec_key("P-256");
  auto cert = dravik_test::parse(self_cert(key));
  // SHA-384 with a P-256 key: the hash comes from the algorithm identifier and is not tied to the
  // curve.
  const Bytes sig384 = sign(key, EVP_sha384(), msg);
  EXPECT_EQ(v::verify_signature_value(cert.get(), msg, sig384, algor(alg_id("1.2.840.10045.4.3.3")).get()),
            SignatureValueCheck::Verified);
  // The same signature read as ECDSA with SHA-256 is checked over another digest, so it fails as a
  // mismatch.
  EXPECT_EQ(v::verify_signature_value(cert.get(), msg, sig384, algor(alg_id("1.2.840.10045.4.3.2")).get()),
            SignatureValueCheck::NotVerified);
  // The appended byte spoils the form of the value, so the answer is CannotVerify even though the
  // signature in front of it is correct.
  Bytes garbled = sig384;
  garbled.push_back(0);  // bytes after the Ecdsa-Sig-Value
  EXPECT_EQ(v::verify_signature_value(cert.get(), msg, garbled, algor(alg_id("1.2.840.10045.4.3.3")).get()),
            SignatureValueCheck::CannotVerify);
  EXPECT_TRUE(v::is_p256_key(cert.get()));
  EXPECT_FALSE(v::is_p384_key(cert.get()));

  auto k521 = dravik_test::make_ec_key("P-521");
  auto c521 = dravik_test::parse(self_cert(k521));
  EXPECT_TRUE(v::is_p521_key(c521.get()));
  EXPECT_EQ(v::verify_signature_value(c521.get(), msg, sign(k521, EVP_sha512(), msg),
                                      algor(alg_id("1.2.840.10045.4.3.4")).get()),
            SignatureValueCheck::Verified);

  // secp256k1 is not among the accepted curves.
  auto k1 = dravik_test::make_ec_key("secp256k1");
  auto ck1 = dravik_test::parse(self_cert(k1));
  // The signature is made with the matching key and hash, which leaves the curve as the reason for
  // the refusal.
  EXPECT_EQ(v::verify_signature_value(ck1.get(), msg, sign(k1, EVP_sha256(), msg),
                                      algor(alg_id("1.2.840.10045.4.3.2")).get()),
            SignatureValueCheck::CannotVerify);
}

TEST(SignatureValue, RsaKeyRules) {
  const Bytes msg = {9, 8, 7};
  // A key under the RSASSA-PSS OID is not an RSA key here.
  EVP_PKEY* raw = nullptr;
  {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> gen(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr), EVP_PKEY_CTX_free);
    // ASSERT stops the test here, since the steps below need a context and, after them, a
    // generated key.
    ASSERT_TRUE(gen);
    ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), 2048), 1);
    ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &raw), 1);
  }
  // Takes ownership of raw, which outlives the generator context freed at the end of the block
  // above.
  dravik_test::Key pss_key(raw, EVP_PKEY_free);
  auto pss_cert = dravik_test::parse(self_cert(pss_key));
  PssFields f;
  // Salt 32 and SHA-256 agree with the default parameters, so only the kind of key stands in the
  // way.
  EXPECT_EQ(v::verify_signature_value(pss_cert.get(), msg, sign(pss_key, EVP_sha256(), msg, 32), algor(pss_alg(f)).get()),
            SignatureValueCheck::CannotVerify);

  // A modulus above 4096 bits is unreadable.
  auto big = dravik_test::make_rsa_key(4104);
  auto big_cert = dravik_test::parse(self_cert(big));
  EXPECT_EQ(v::verify_signature_value(big_cert.get(), msg, sign(big, EVP_sha256(), msg),
                                      algor(alg_id("1.2.840.113549.1.1.11")).get()),
            SignatureValueCheck::CannotVerify);
}

TEST(SignatureValue, DigestAlgorithmOids) {
  EXPECT_EQ(v::digest_alg_of_oid("2.16.840.1.101.3.4.2.1"), v::DigestAlgId::Sha256);
  EXPECT_EQ(v::digest_alg_of_oid("2.16.840.1.101.3.4.2.2"), v::DigestAlgId::Sha384);
  EXPECT_EQ(v::digest_alg_of_oid("2.16.840.1.101.3.4.2.3"), v::DigestAlgId::Sha512);
  // SHA-1 gets the same None as text that is no identifier at all, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(v::digest_alg_of_oid("1.3.14.3.2.26"), v::DigestAlgId::None);
  EXPECT_EQ(v::digest_alg_of_oid("not an oid"), v::DigestAlgId::None);
  // NULL and absent parameters must give the same digest.
  EXPECT_EQ(v::digest_alg_id(algor(alg_id(kSha384, der::null_value())).get()), v::DigestAlgId::Sha384);
  EXPECT_EQ(v::digest_alg_id(algor(alg_id(kSha384)).get()), v::DigestAlgId::Sha384);
}

}  // namespace

namespace {

// Signatures made inside a token by pkcs11-tool (SoftHSM2), as a card would make them.
TEST(SignatureValue, TokenSignaturesVerify) {
  dravik_test::SoftHsmFixture hsm;
  // The token has to exist before keys are added to it. The ids 01, 02 and 03 given below are what
  // token_sign later passes to select the key.
  hsm.init_token("imza");
  const auto rsa = hsm.add_certificate("imza", dravik_test::TestKeyKind::Rsa2048, "01", "/C=TR/CN=RSA İmzacı");
  const auto p256 = hsm.add_certificate("imza", dravik_test::TestKeyKind::P256, "02", "/C=TR/CN=P-256 İmzacı");
  const auto p384 = hsm.add_certificate("imza", dravik_test::TestKeyKind::P384, "03", "/C=TR/CN=P-384 İmzacı");
  const Bytes msg = {'b', 'e', 'l', 'g', 'e', ' ', 'i', 'm', 'z', 'a', 's', 'i'};

  // Signs `input` (the message, or for the bare ECDSA mechanism its digest) inside the token.
  auto token_sign = [&](const std::string& id, const Bytes& input, std::vector<std::string> mechanism_args) {
    dravik_test::write_file(hsm.dir() / "msg", std::string(input.begin(), input.end()));
    std::vector<std::string> argv = {"pkcs11-tool", "--module", dravik_test::kSoftHsmModule, "--token-label", "imza",
                                     "--login", "--pin", dravik_test::SoftHsmFixture::user_pin(), "--sign", "--id", id,
                                     "--input-file", (hsm.dir() / "msg").string(), "--output-file",
                                     (hsm.dir() / "sig").string()};
    argv.insert(argv.end(), mechanism_args.begin(), mechanism_args.end());
    dravik_test::run_tool_checked(argv);
    const std::string sig = dravik_test::read_file(hsm.dir() / "sig");
    return Bytes(sig.begin(), sig.end());
  };
  // Always verifies against the whole msg, even where the token was given only its digest; the
  // verifier hashes msg as the algorithm identifier says.
  auto check = [&](const Bytes& cert_der, const Bytes& sig, const Bytes& alg) {
    auto c = dravik_test::parse(cert_der);
    return v::verify_signature_value(c.get(), msg, sig, algor(alg).get());
  };

  // RSA-PSS with SHA-256: an omitted saltLength finds the salts 32, 20 and 0; no other.
  for (int salt : {32, 20, 0, 48}) {
    SCOPED_TRACE("salt " + std::to_string(salt));
    const Bytes sig = token_sign("01", msg, {"--mechanism", "SHA256-RSA-PKCS-PSS", "--mgf",
                                        "MGF1-SHA256", "--salt-len", std::to_string(salt)});
    // 48 is a proper salt length that no candidate covers for SHA-256: it fails when the field is
    // omitted and verifies below once stated.
    const bool candidate = salt != 48;
    EXPECT_EQ(check(rsa.der, sig, pss_alg({})),
              candidate ? SignatureValueCheck::Verified : SignatureValueCheck::NotVerified);
    PssFields exact;
    exact.salt = salt;
    EXPECT_EQ(check(rsa.der, sig, pss_alg(exact)), SignatureValueCheck::Verified);
    // Picks a length that differs from the real one in each round: 32 when the salt is 20,
    // otherwise 20. For salts 32 and 0 this shows that a wrong stated length is not rescued by the
    // candidates.
    exact.salt = salt == 20 ? 32 : 20;
    EXPECT_EQ(check(rsa.der, sig, pss_alg(exact)), SignatureValueCheck::NotVerified);
    Bytes flipped = sig;
    // Changing one bit keeps the length intact, so the value still reaches the check and fails
    // there.
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(check(rsa.der, flipped, pss_alg({})), SignatureValueCheck::NotVerified);
  }
  // SHA-384 throughout: the first candidate is the hash length, 48.
  PssFields sha384;
  sha384.hash = alg_id(kSha384);
  sha384.mgf = alg_id(kMgf1, alg_id(kSha384));
  // No --salt-len is passed, so the tool chooses the salt and the omitted field has to find it.
  EXPECT_EQ(check(rsa.der,
                  token_sign("01", msg, {"--mechanism", "SHA384-RSA-PKCS-PSS", "--mgf",
                                    "MGF1-SHA384"}),
                  pss_alg(sha384)),
            SignatureValueCheck::Verified);

  // ECDSA over the message digest, as a card signs: the DER Ecdsa-Sig-Value verifies, the token's bare
  // r||s form is not one.
  struct Ec {
    const dravik_test::TestCertificate* cert;
    std::string id;
    const EVP_MD* md;
    std::string alg_oid;
  };
  // The certificates are held by pointer; they are locals of the test and outlive the loop.
  for (const Ec& e : {Ec{&p256, "02", EVP_sha256(), "1.2.840.10045.4.3.2"},
                      Ec{&p384, "03", EVP_sha384(), "1.2.840.10045.4.3.3"}}) {
    SCOPED_TRACE(e.alg_oid);
    // Sized for the largest digest, then cut to the real length, 32 bytes for SHA-256 or 48 for
    // SHA-384. The bare mechanism signs its input as it stands, so extra bytes would change what
    // is signed.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned digest_len = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), digest.data(), &digest_len, e.md, nullptr), 1);
    digest.resize(digest_len);
    const Bytes sig = token_sign(e.id, digest, {"--mechanism", "ECDSA", "--signature-format", "openssl"});
    EXPECT_TRUE(v::ecdsa_sig_is_der(sig));
    EXPECT_EQ(check(e.cert->der, sig, alg_id(e.alg_oid)), SignatureValueCheck::Verified);
    Bytes flipped = sig;
    // The last byte belongs to s, so the DER structure stays readable and the result is
    // NotVerified.
    flipped.back() ^= 0x01;
    EXPECT_EQ(check(e.cert->der, flipped, alg_id(e.alg_oid)), SignatureValueCheck::NotVerified);
    const Bytes raw = token_sign(e.id, digest, {"--mechanism", "ECDSA"});
    // Any answer but Verified will do, because the test does not fix which of the other outcomes a
    // bare r||s value gets.
    EXPECT_NE(check(e.cert->der, raw, alg_id(e.alg_oid)), SignatureValueCheck::Verified);
  }
}

}  // namespace
