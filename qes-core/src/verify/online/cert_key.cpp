/*
 * Hashes an issuer digest, the certificate's issuer name and its serial into one 32-byte key, and
 * gives none when the certificate is null or a digest or name step fails.
 */
#include "verify/online/cert_key.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "trust/crl_read.h"

namespace dravik_qes_core::verify::online {

std::optional<CertKey> online_cert_key(const X509* cert, std::optional<std::span<const std::uint8_t>> issuer_der) {
  if (!cert) return std::nullopt;
  std::array<std::uint8_t, 32> issuer_digest{};
  const std::span<const std::uint8_t> issuer = issuer_der.value_or(std::span<const std::uint8_t>());
  if (!SHA256(issuer.data(), issuer.size(), issuer_digest.data())) return std::nullopt;
  const X509_NAME* name = X509_get_issuer_name(cert);
  const unsigned char* name_der = nullptr;
  std::size_t name_len = 0;
  if (!name || X509_NAME_get0_der(const_cast<X509_NAME*>(name), &name_der, &name_len) != 1) return std::nullopt;
  const x509::Der serial = trust::cert_serial_bytes(cert);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  CertKey key{};
  unsigned int len = 0;
  // The issuer digest has a fixed 32 bytes and the DER name carries its own length, so the three
  // parts run together without separators and the serial is what remains. Changing their order
  // changes the keys.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), issuer_digest.data(), issuer_digest.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), name_der, name_len) != 1 ||
      EVP_DigestUpdate(ctx.get(), serial.data(), serial.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), key.data(), &len) != 1 || len != key.size()) {
    return std::nullopt;
  }
  return key;
}

}  // namespace dravik_qes_core::verify::online
