// The detached CMS SignedData of a prepared document and a card signature, built only after the signature verifies.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pades/error.h"
#include "pades/types.h"

namespace dravik_qes_core::pades {

// Verifies the raw signature over the digest of the signed attributes with the certificate's key.
std::expected<void, PadesError> signer_cert_info(std::span<const std::uint8_t> signed_attrs,
                                                 std::span<const std::uint8_t> signer_cert, KeyKind key_kind,
                                                 std::span<const std::uint8_t> signature);
std::expected<void, PadesError> signer_cert_info(const PreparedPdf& prepared, std::span<const std::uint8_t> signature);

// The DER ContentInfo: SignedData with one SignerInfo, no content, the signer certificate and the chain.
std::expected<Bytes, PadesError> cms_build(const PreparedPdf& prepared, std::span<const std::uint8_t> signature);

}  // namespace dravik_qes_core::pades
