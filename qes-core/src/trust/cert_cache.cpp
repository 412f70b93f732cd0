/*
 * Decodes certificates and keeps recent ones in one process-wide map keyed by the SHA-256 of the
 * input bytes. No lock is held during a decode, so two threads may decode the same bytes at once;
 * the insertion then gives both the copy stored first.
 */
#include "trust/cert_cache.h"

#include <openssl/sha.h>

#include "trust/bounded_lru.h"

namespace dravik_qes_core::trust {

Sha256 sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

SharedCert shared_view(const X509* cert) {
  SharedCert s;
  s.cert = cert;
  s.der = x509::cert_der(cert);
  s.identity = x509::CertIdentity{x509::name_der(X509_get_subject_name(cert)), x509::spki_der(cert)};
  // Taken over the re-encoding, so it can differ from the map key, which is taken over the bytes
  // as given.
  s.der_digest = sha256_of(s.der);
  s.spki_digest = sha256_of(s.identity.spki);
  s.self_issued = x509::is_self_issued(cert);
  return s;
}

namespace {

BoundedLru<Sha256, std::shared_ptr<const SharedCert>>& kept_certs() {
  static BoundedLru<Sha256, std::shared_ptr<const SharedCert>> kept(kSharedCertCapacity);
  return kept;
}

}  // namespace

std::shared_ptr<const SharedCert> shared_certificate(std::span<const std::uint8_t> der) {
  const Sha256 key = sha256_of(der);
  if (auto found = kept_certs().find(key)) return *found;
  auto parsed = x509::parse_certificate(der);
  if (!parsed) return nullptr;
  auto made = std::make_shared<SharedCert>(shared_view(parsed->get()));
  // Takes over the certificate that `cert` already points to; otherwise it would be freed with
  // `parsed` on return.
  made->owned = std::move(*parsed);
  return kept_certs().insert(key, std::move(made));
}

std::shared_ptr<const SharedCert> kept_certificate(std::span<const std::uint8_t> der) {
  auto found = kept_certs().find(sha256_of(der));
  return found ? *found : nullptr;
}

std::string digest_short_id(const Sha256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (std::size_t i = 0; i < 4; ++i) {
    // High half first: a byte 0xa7 gives "a7".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace dravik_qes_core::trust
