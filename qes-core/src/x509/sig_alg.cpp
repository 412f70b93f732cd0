/*
 * Ties a signer's key kind to its digest and checks RSA signatures over such digests.
 * cert_key_kind reads the kind from a certificate, digest_id_for_key_kind maps it to a hash, and
 * compute_digest runs that hash. pkcs1v15_verify_digest takes a finished digest, recovers the
 * signed content with the public key and compares it byte for byte with the expected prefix and
 * digest. The functions share no state, and the failing OpenSSL calls in the RSA check clear the
 * error queue before it returns false.
 */
#include "x509/sig_alg.h"
#include "asn1/oid_text.h"
#include "asn1/openssl_error.h"

#include <array>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace dravik_qes_core::x509 {

namespace {

// Unprintable identifiers still give a readable error text.
std::string oid_or_mark(const ASN1_OBJECT* obj) {
  std::string text = asn1::oid_dotted(obj);
  return text.empty() ? "?" : text;
}

// cert_readers.h declares the same name in the enclosing namespace, so including that header here
// would make X509Free ambiguous.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

std::vector<std::uint8_t> compute_digest(DigestAlgId id, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  switch (id) {
    case DigestAlgId::Sha256:
      // The SHA functions write straight into the buffer, so it must have its full size before the
      // call.
      out.resize(32);
      SHA256(bytes.data(), bytes.size(), out.data());
      break;
    case DigestAlgId::Sha384:
      out.resize(48);
      SHA384(bytes.data(), bytes.size(), out.data());
      break;
    default:
      out.resize(64);
      SHA512(bytes.data(), bytes.size(), out.data());
      break;
  }
  return out;
}

std::vector<std::uint8_t> sha1_digest(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(SHA_DIGEST_LENGTH);
  SHA1(bytes.data(), bytes.size(), out.data());
  return out;
}

DigestAlgId digest_id_for_key_kind(SignerKeyKind kind) {
  // Switching on the raw number lets values without a named kind reach the default branch.
  switch (static_cast<std::uint8_t>(kind)) {
    case 0:
    case 1: return DigestAlgId::Sha256;
    case 2: return DigestAlgId::Sha384;
    default: return DigestAlgId::Sha512;
  }
}

std::vector<std::uint8_t> digest_for_key_kind(SignerKeyKind kind, std::span<const std::uint8_t> bytes) {
  return compute_digest(digest_id_for_key_kind(kind), bytes);
}

std::expected<SignerKeyKind, KeyKindError> cert_key_kind(std::span<const std::uint8_t> cert_der) {
  const unsigned char* p = cert_der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
  if (!cert) {
    return std::unexpected(KeyKindError{KeyKindError::Kind::Unreadable,
                                        "signer certificate: " + asn1::openssl_error_text("malformed certificate")});
  }
  // This pointer and those read from it below belong to the certificate, so they are valid only
  // while cert lives.
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert.get());
  ASN1_OBJECT* alg = nullptr;
  X509_ALGOR* algor = nullptr;
  if (pub == nullptr || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, &algor, pub) != 1 || alg == nullptr) {
    return std::unexpected(
        KeyKindError{KeyKindError::Kind::Unreadable, "signer certificate: no subject public key info"});
  }
  std::string alg_oid = oid_or_mark(alg);
  // Only the plain RSA identifier counts here. A key marked 1.2.840.113549.1.1.10 ends as
  // Unsupported, although cert_rsa_key_bits measures it as RSA.
  if (alg_oid == "1.2.840.113549.1.1.1") return SignerKeyKind::Rsa;
  if (alg_oid == "1.2.840.10045.2.1") {
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
    // A named curve is held as an object identifier; parameters of another type, such as a
    // SEQUENCE spelling out the curve, are refused.
    if (ptype != V_ASN1_OBJECT || pval == nullptr) {
      return std::unexpected(KeyKindError{KeyKindError::Kind::Unsupported, "EC key without a named curve"});
    }
    std::string curve = oid_or_mark(static_cast<const ASN1_OBJECT*>(pval));
    if (curve == "1.2.840.10045.3.1.7") return SignerKeyKind::EcP256;
    if (curve == "1.3.132.0.34") return SignerKeyKind::EcP384;
    if (curve == "1.3.132.0.35") return SignerKeyKind::EcP521;
    return std::unexpected(KeyKindError{KeyKindError::Kind::Unsupported, "EC curve " + curve});
  }
  return std::unexpected(KeyKindError{KeyKindError::Kind::Unsupported, "public key algorithm " + alg_oid});
}

bool pkcs1v15_verify_digest(EVP_PKEY* rsa_key, DigestAlgId id, std::span<const std::uint8_t> digest,
                            std::span<const std::uint8_t> signature, bool lenient) {
  static constexpr std::array<std::array<std::uint8_t, 19>, 3> kWithNull = {{
      {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
      {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
      {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
  }};
  static constexpr std::array<std::array<std::uint8_t, 17>, 3> kAbsent = {{
      {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20},
      {0x30, 0x3f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x04, 0x30},
      {0x30, 0x4f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40},
  }};
  // The index picks the row in both tables and also gives the digest length: 0, 1 and 2 stand for
  // 32, 48 and 64 bytes. Any other id becomes 3 and is refused before a table is read.
  std::size_t idx = id == DigestAlgId::Sha256 ? 0 : id == DigestAlgId::Sha384 ? 1 : id == DigestAlgId::Sha512 ? 2 : 3;
  if (idx > 2 || rsa_key == nullptr || EVP_PKEY_get_base_id(rsa_key) != EVP_PKEY_RSA) return false;
  if (digest.size() != 32 + 16 * idx) return false;
  // Recover the encoded message with the public key and compare it whole.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(rsa_key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // No signature hash is set on the context, so the recover call returns everything inside the
  // padding instead of checking and stripping the prefix itself; the comparison below relies on
  // that.
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    ERR_clear_error();
    return false;
  }
  std::vector<std::uint8_t> recovered(static_cast<std::size_t>(EVP_PKEY_get_size(rsa_key)) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes recovered, to which the
  // buffer is then cut.
  std::size_t len = recovered.size();
  if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &len, signature.data(), signature.size()) != 1) {
    ERR_clear_error();
    return false;
  }
  recovered.resize(len);
  auto matches = [&](const std::uint8_t* prefix, std::size_t plen) {
    // Equal length comes first: it keeps both comparisons inside the buffer and rules out extra
    // bytes. For SHA-256 the content must be 19 + 32 = 51 bytes, or 17 + 32 = 49 in the shorter
    // form.
    if (recovered.size() != plen + digest.size()) return false;
    return std::equal(prefix, prefix + plen, recovered.begin()) &&
           std::equal(digest.begin(), digest.end(), recovered.begin() + static_cast<std::ptrdiff_t>(plen));
  };
  if (matches(kWithNull[idx].data(), kWithNull[idx].size())) return true;
  // The shorter form is tried only when the caller asks for it; otherwise a signature made that
  // way is false.
  return lenient && matches(kAbsent[idx].data(), kAbsent[idx].size());
}

}  // namespace dravik_qes_core::x509
