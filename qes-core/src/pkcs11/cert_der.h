// Reading a certificate object's DER value: its names in RFC 4514 form, its validity times, its holder.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace dravik_qes_core::pkcs11 {

struct CertFields {
  std::string subject;     // RFC 4514, UTF-8
  std::string issuer;      // RFC 4514, UTF-8
  std::string valid_from;  // YYYY-MM-DDTHH:MM:SSZ
  std::string valid_to;
};

// Decodes exactly one DER X.509 certificate; bytes after it are an error too.
std::expected<CertFields, std::string> parse_certificate_der(std::span<const std::uint8_t> der);

// The subject's first common name and first organisation name, those present,
// joined by " · "; empty when it has neither or the DER does not parse.
std::string certificate_holder(std::span<const std::uint8_t> der);

}  // namespace dravik_qes_core::pkcs11
