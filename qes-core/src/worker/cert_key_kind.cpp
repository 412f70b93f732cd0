// The certificate reader's key-kind failures mapped to token-work errors.
#include "worker/cert_key_kind.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

std::expected<x509::SignerKeyKind, TokenWorkerError> signer_cert_key_kind(std::span<const std::uint8_t> cert_der) {
  auto kind = x509::cert_key_kind(cert_der);
  if (kind) return *kind;
  if (kind.error().kind == x509::KeyKindError::Kind::Unsupported) {
    return std::unexpected(TokenWorkerError(TokenWorkerError::UnsupportedKeyType{kind.error().text}));
  }
  return std::unexpected(TokenWorkerError(TokenWorkerError::DerParse{kind.error().text}));
}

}  // namespace dravik_qes_core::worker
