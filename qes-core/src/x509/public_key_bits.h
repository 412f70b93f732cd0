// The modulus length in bits of an RSAPublicKey, for the 2048-bit minimum of signing keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace dravik_qes_core::x509 {

// The bytes must be exactly a SEQUENCE of two INTEGERs (modulus, publicExponent)
// with a non-empty modulus; the result counts from the modulus's most significant set bit.
std::optional<std::uint64_t> public_key_bits(std::span<const std::uint8_t> rsa_public_key);

}  // namespace dravik_qes_core::x509
