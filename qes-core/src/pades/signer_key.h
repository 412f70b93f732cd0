// The signer's key kind as PAdES preparation reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pades/error.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::pades {

// The key kind of the signer certificate (also known as signer_cert_summary): an unsupported key
// becomes PadesError UnsupportedKey, anything else Cms "signer cert: {}".
std::expected<x509::SignerKeyKind, PadesError> pades_signer_key_kind(std::span<const std::uint8_t> cert_der);

}  // namespace dravik_qes_core::pades
