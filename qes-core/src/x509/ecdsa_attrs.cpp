/*
 * Checks a ready-made digest against an ECDSA signature with a certificate's key, on one fixed
 * curve per public function. Each of these passes its own constant Curve to verify_on, which loads
 * the key, confirms its curve, then checks the signature's encoding and the digest's length before
 * the verification itself. Trouble with the key or the encoding comes back as unsupported with a
 * text; a digest of the wrong length or a failed verification comes back as signature_invalid.
 */
#include "x509/ecdsa_attrs.h"

#include <memory>
#include <string>

#include <openssl/ec.h>
#include <openssl/err.h>

#include "asn1/openssl_error.h"
#include "x509/cert_readers.h"
#include "x509/signature_value.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::x509 {

namespace {

struct Curve {
  int nid;
  DigestAlgId hash;
  const char* key_text;
  const char* sig_text;
  bool key_from_spki;  // P-256 and P-384 decode the key from the re-encoded SubjectPublicKeyInfo
};

SignerInfoOutcome verify_on(const Curve& curve, const X509* cert, std::span<const std::uint8_t> signature,
                            std::span<const std::uint8_t> digest) {
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  Key key(nullptr, EVP_PKEY_free);
  if (curve.key_from_spki) {
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
    unsigned char* spki = nullptr;
    const int len = pub == nullptr ? 0 : i2d_X509_PUBKEY(pub, &spki);
    if (len <= 0) return SignerInfoOutcome::unsupported("EC SPKI encode: " + asn1::openssl_error_text("encoding failed"));
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy and spki still marks the start
    // of the buffer for OPENSSL_free.
    const unsigned char* p = spki;
    key.reset(d2i_PUBKEY(nullptr, &p, len));
    OPENSSL_free(spki);
  } else {
    // X509_get_pubkey returns a reference of its own, which key releases; a null result fails the
    // curve test below.
    EVP_PKEY* k = X509_get_pubkey(const_cast<X509*>(cert));
    key.reset(k);
  }
  ERR_clear_error();
  char group[64] = {0};
  std::size_t group_len = 0;
  const bool on_curve = key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC &&
                        EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_len) == 1 &&
                        OBJ_txt2nid(group) == curve.nid;
  ERR_clear_error();
  if (!on_curve) return SignerInfoOutcome::unsupported(curve.key_text);
  if (!ecdsa_sig_is_der(signature)) return SignerInfoOutcome::unsupported(curve.sig_text);
  // No hash is set on the context below, so OpenSSL has no expected length to hold the digest to;
  // this test ties it to the curve's hash, e.g. 48 bytes for SHA-384.
  if (digest.size() != digest_length(curve.hash)) return SignerInfoOutcome::signature_invalid();
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  // EVP_PKEY_verify gives 0 for a mismatch and a negative value for other failures, so exactly 1
  // is required.
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return ok ? SignerInfoOutcome::verified() : SignerInfoOutcome::signature_invalid();
}

}  // namespace

SignerInfoOutcome verify_ecdsa_p256_sha256(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> digest) {
  static const Curve kCurve{NID_X9_62_prime256v1, DigestAlgId::Sha256, "EC P-256 public key unreadable",
                            "ECDSA signature encoding unreadable", true};
  return verify_on(kCurve, cert, signature, digest);
}

SignerInfoOutcome verify_ecdsa_p384_sha384(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> digest) {
  static const Curve kCurve{NID_secp384r1, DigestAlgId::Sha384, "EC P-384 public key unreadable",
                            "ECDSA signature encoding unreadable", true};
  return verify_on(kCurve, cert, signature, digest);
}

SignerInfoOutcome verify_ecdsa_p521_sha512(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> digest) {
  // Key and signature failures share one text here, and with key_from_spki false the SPKI encoding
  // error cannot arise.
  static const Curve kCurve{NID_secp521r1, DigestAlgId::Sha512, "EC P-521 key or ECDSA signature unreadable",
                            "EC P-521 key or ECDSA signature unreadable", false};
  return verify_on(kCurve, cert, signature, digest);
}

}  // namespace dravik_qes_core::x509
