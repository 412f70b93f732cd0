// The small certificate readers: parsing, re-encoding, names, identities, extensions, basic constraints, key usage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/x509.h>

namespace dravik_qes_core::x509 {

using Der = std::vector<std::uint8_t>;

// A parsed certificate: a reference of its own to a certificate that may be shared (see parse_certificate).
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using ParsedCert = std::unique_ptr<X509, X509Free>;

// Absent when the bytes are not exactly one DER certificate (nothing may follow it). The same bytes parsed again
// soon after give another reference to the same decoded certificate, which no one changes after its decode.
std::optional<ParsedCert> parse_certificate(std::span<const std::uint8_t> der);
// How many times parse_certificate has decoded bytes in this process (decoding an RSA-4096
// certificate costs about 0.2 ms), not counting the answers it gave again: lets callers show that
// built-in certificates are decoded once.
std::uint64_t certificate_decode_count();

// The DER of a parsed certificate, re-encoded; empty when encoding fails.
Der cert_der(const X509* cert);

// Two certificates with equal identities are the same CA: (subject Name DER, SubjectPublicKeyInfo DER).
struct CertIdentity {
  Der subject;
  Der spki;
  bool operator==(const CertIdentity&) const = default;
};

std::optional<std::string> name_common_name(const X509_NAME* name);
std::string cert_short_id(const X509* cert);
std::string dn_short_id(const X509_NAME* name);
std::optional<CertIdentity> cert_identity_from_der(std::span<const std::uint8_t> der);
CertIdentity cert_identity(const X509* cert);
bool is_self_issued(const X509* cert);
std::optional<Der> find_extension(const X509* cert, std::string_view dotted_oid);

struct BasicConstraints {
  bool ca = false;
  std::optional<std::uint8_t> path_len;
};
std::optional<BasicConstraints> basic_constraints(const X509* cert);

// DER of a Name and of a certificate's SubjectPublicKeyInfo; empty when encoding fails.
Der name_der(const X509_NAME* name);
Der spki_der(const X509* cert);

// The DER of a certificate's subject Name and of its issuer Name, in this order; nothing when the
// certificate does not decode or either encoding fails.
std::optional<std::pair<Der, Der>> cert_name_ders(std::span<const std::uint8_t> cert_der);

// The subject Name and SubjectPublicKeyInfo of a certificate read from its bytes without decoding it, as
// views into `cert_der`: lets a search pick candidates by name before paying for a decode. Nothing when
// the bytes are not one certificate whose outer layers, names and key are in strict DER (for such bytes
// the decoder's re-encoding could differ, so callers decode instead). A certificate read here may still
// fail to decode.
struct RawCertFields {
  std::span<const std::uint8_t> subject;
  std::span<const std::uint8_t> spki;
};
std::optional<RawCertFields> raw_cert_fields(std::span<const std::uint8_t> cert_der);

// First 8 lower-case hexadecimal digits of the SHA-256 of some bytes (what cert_short_id and dn_short_id
// give for a certificate's or a Name's DER).
std::string short_id_of(std::span<const std::uint8_t> der);

// Bit i is KeyUsage bit i (0 digitalSignature … 8 decipherOnly); nullopt when the value is not a DER
// BIT STRING of at most 16 bits with nothing behind it.
std::optional<std::uint16_t> key_usage_bits(std::span<const std::uint8_t> extn_value);

}  // namespace dravik_qes_core::x509
