// Small certificate operations of the signing flows: RSA key size, a Name as text, a decimal serial as INTEGER bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pades/error.h"
#include "pades/types.h"
#include "x509/public_key_bits.h"

namespace dravik_qes_core::pades {

using RsaKeyBits = x509::RsaKeyBits;

// The RSA modulus size of a certificate's key; never fails.
inline RsaKeyBits signature_algorithm_oid(std::span<const std::uint8_t> cert_der) {
  return x509::cert_rsa_key_bits(cert_der);
}

// The RFC 4514 text of a DER Name (last RDN first, "," without space); nothing
// when the bytes are not exactly one Name.
std::optional<std::string> cert_subject_text(std::span<const std::uint8_t> name_der);

// The content bytes of a positive DER INTEGER with the decimal value (1 to 21 bytes).
std::expected<Bytes, PadesError> parse_decimal_serial(std::string_view text);

}  // namespace dravik_qes_core::pades
