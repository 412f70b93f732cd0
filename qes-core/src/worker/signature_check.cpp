// verify_card_signature with OpenSSL's EVP verification.
#include "worker/signature_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace dravik_qes_core::worker {

namespace {

// Checks a signature against a certificate in two stages: first that key kind and digest length
// fit the request, then the public-key operation in OpenSSL. The deleters here free the OpenSSL
// objects on every return path, and failures come back as text.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

}  // namespace

std::expected<void, std::string> verify_card_signature(std::span<const std::uint8_t> cert_der, sign_proto::KeyKind kind,
                                                       std::span<const std::uint8_t> digest,
                                                       std::span<const std::uint8_t> signature) {
  const auto cert_kind = x509::cert_key_kind(cert_der);
  if (!cert_kind) return std::unexpected(std::string("the certificate's key cannot be read"));
  if (*cert_kind != kind) return std::unexpected(std::string("the certificate's key is not of the requested kind"));
  if (digest.size() != sign_proto::key_kind_digest_len(kind)) {
    return std::unexpected(std::string("the digest does not fit the key kind"));
  }

  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char* p = cert_der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
  // The key is borrowed from `cert`: it must not be freed here, and `cert` has to outlive its use.
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  if (key == nullptr) {
    ERR_clear_error();
    return std::unexpected(std::string("the certificate's key cannot be read"));
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  bool ready = ctx && EVP_PKEY_verify_init(ctx.get()) == 1;
  // Other kinds need no padding or digest setting; their signature is passed on as received.
  if (ready && kind == sign_proto::KeyKind::Rsa) {
    // With the digest named, OpenSSL rebuilds the DigestInfo and compares it whole.
    ready = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1;
  }
  if (!ready) {
    ERR_clear_error();
    return std::unexpected(std::string("the verification could not be set up"));
  }
  const int ok = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  // Leftover entries in the thread's error queue could mislead later OpenSSL calls.
  ERR_clear_error();
  // EVP_PKEY_verify returns 0 for a mismatch and may return a negative value for other errors, so
  // only 1 is success.
  if (ok != 1) return std::unexpected(std::string("the signature does not verify with the certificate's public key"));
  return {};
}

}  // namespace dravik_qes_core::worker
