// ECDSA checks of CMS signed attributes on one curve each, after the curve has been tied to the hash.
#pragma once

#include <cstdint>
#include <span>

#include <openssl/x509.h>

#include "x509/signer_outcome.h"

namespace dravik_qes_core::x509 {

SignerInfoOutcome verify_ecdsa_p256_sha256(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> data);
SignerInfoOutcome verify_ecdsa_p384_sha384(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> data);
SignerInfoOutcome verify_ecdsa_p521_sha512(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> data);

}  // namespace dravik_qes_core::x509
