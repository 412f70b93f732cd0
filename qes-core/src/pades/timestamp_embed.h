// The signature-timestamp attribute added to the SignerInfo of a CMS signature, re-encoded as DER.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pades/error.h"
#include "pades/types.h"

namespace dravik_qes_core::pades {

// The CMS with `token` (one complete DER ContentInfo) as a new id-aa-signatureTimeStampToken unsigned
// attribute of its first SignerInfo; the rest of the CMS is written back unchanged.
std::expected<Bytes, PadesError> add_signature_timestamp(std::span<const std::uint8_t> cms,
                                                         std::span<const std::uint8_t> token);

}  // namespace dravik_qes_core::pades
