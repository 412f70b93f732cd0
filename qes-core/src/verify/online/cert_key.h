// The key under which the online checks remember a certificate: the SHA-256 over the SHA-256 of the issuer
// certificate's encoding, the certificate's issuer name (DER) and its serial number's INTEGER content octets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <openssl/x509.h>

namespace dravik_qes_core::verify::online {

using CertKey = std::array<std::uint8_t, 32>;

// `issuer_der` none: the chain holds no issuer, and the digest of zero bytes stands in for it.
std::optional<CertKey> online_cert_key(const X509* cert, std::optional<std::span<const std::uint8_t>> issuer_der);

}  // namespace dravik_qes_core::verify::online
