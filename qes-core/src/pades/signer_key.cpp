// The certificate reader's key-kind failures mapped to PAdES errors.
#include "pades/signer_key.h"

namespace dravik_qes_core::pades {

std::expected<x509::SignerKeyKind, PadesError> pades_signer_key_kind(std::span<const std::uint8_t> cert_der) {
  auto kind = x509::cert_key_kind(cert_der);
  if (kind) return *kind;
  if (kind.error().kind == x509::KeyKindError::Kind::Unsupported) {
    return std::unexpected(PadesError(PadesError::UnsupportedKey{kind.error().text}));
  }
  // The wording of a certificate that does not read, as the signing path has always reported it.
  return std::unexpected(PadesError::cms("signer cert: DER parse error: " + kind.error().text));
}

}  // namespace dravik_qes_core::pades
