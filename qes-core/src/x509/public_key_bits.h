// The modulus length in bits of an RSAPublicKey, for the 2048-bit minimum of signing keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace dravik_qes_core::x509 {

// The bytes must be exactly a SEQUENCE of two INTEGERs (modulus, publicExponent)
// with a non-empty modulus; the result counts from the modulus's most significant set bit.
std::optional<std::uint64_t> public_key_bits(std::span<const std::uint8_t> rsa_public_key);

// What a certificate's key says about RSA: not an RSA key (the certificate does not decode, or its key
// algorithm is neither rsaEncryption nor RSASSA-PSS), an RSA key of a measured size in bits, or an RSA key
// whose size cannot be measured.
struct RsaKeyBits {
  enum class Kind : std::uint8_t { UnknownSize = 0, Bits = 1, NotRsa = 2 };
  Kind kind = Kind::NotRsa;
  std::uint32_t bits = 0;
  bool operator==(const RsaKeyBits&) const = default;
};
RsaKeyBits cert_rsa_key_bits(std::span<const std::uint8_t> cert_der);

}  // namespace dravik_qes_core::x509
