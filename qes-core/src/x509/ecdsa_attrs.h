// ECDSA checks of a CMS signature value on one curve each, over the digest made with the hash the curve is tied to.
#pragma once

#include <cstdint>
#include <span>

#include <openssl/x509.h>

#include "x509/signer_outcome.h"

namespace dravik_qes_core::x509 {

SignerInfoOutcome verify_ecdsa_p256_sha256(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> digest);
SignerInfoOutcome verify_ecdsa_p384_sha384(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> digest);
SignerInfoOutcome verify_ecdsa_p521_sha512(const X509* cert, std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> digest);

}  // namespace dravik_qes_core::x509
