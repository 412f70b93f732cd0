// The certificate reader's key-kind failures mapped to token-work errors.
#include "worker/cert_key_kind.h"

#include <fmt/format.h>

#include "x509/public_key_bits.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

// Reads the key kind of a certificate and recasts the reader's failures as TokenWorkerError,
// keeping their text. The signing path builds on that first result and hands the kind on only
// after a second look at the same DER bytes for the RSA key size.
std::expected<x509::SignerKeyKind, TokenWorkerError> signer_cert_key_kind(std::span<const std::uint8_t> cert_der) {
  auto kind = x509::cert_key_kind(cert_der);
  if (kind) return *kind;
  if (kind.error().kind == x509::KeyKindError::Kind::Unsupported) {
    return std::unexpected(TokenWorkerError(TokenWorkerError::UnsupportedKeyType{kind.error().text}));
  }
  return std::unexpected(TokenWorkerError(TokenWorkerError::DerParse{kind.error().text}));
}

std::expected<x509::SignerKeyKind, TokenWorkerError> spki_algorithm_for_worker(std::span<const std::uint8_t> cert_der) {
  auto kind = signer_cert_key_kind(cert_der);
  if (!kind) return kind;
  const x509::RsaKeyBits rsa = x509::cert_rsa_key_bits(cert_der);
  if (rsa.kind == x509::RsaKeyBits::Kind::NotRsa) return kind;
  // 2048 bits pass and 2047 fall through. An RSA key whose size could not be measured also falls
  // through and is reported as 0 bits.
  if (rsa.kind == x509::RsaKeyBits::Kind::Bits && rsa.bits >= 2048) return kind;
  const std::uint32_t shown = rsa.kind == x509::RsaKeyBits::Kind::Bits ? rsa.bits : 0;
  return std::unexpected(TokenWorkerError(
      TokenWorkerError::UnsupportedKeyType{fmt::format("RSA key of {} bits is under the 2048-bit minimum", shown)}));
}

}  // namespace dravik_qes_core::worker
