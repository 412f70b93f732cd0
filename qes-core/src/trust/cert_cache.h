// Certificates decoded once and shared by their exact bytes, for the path search that meets the same issuers
// and anchors call after call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/x509.h>

#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

using Sha256 = std::array<std::uint8_t, 32>;
Sha256 sha256_of(std::span<const std::uint8_t> bytes);

// A decoded certificate with the encodings a path search compares, taken once; read-only after it is made,
// so it may be read from several threads at once.
struct SharedCert {
  x509::ParsedCert owned;  // null when the certificate belongs to someone else (a built-in table)
  const X509* cert = nullptr;
  x509::Der der;  // the re-encoding from the decoded fields
  x509::CertIdentity identity;
  Sha256 der_digest{};
  Sha256 spki_digest{};
  bool self_issued = false;
};

// The form of a certificate held with no input encoding (as parse_certificate leaves it) and owned elsewhere.
SharedCert shared_view(const X509* cert);

// How many decoded certificates are kept: the most recently used ones.
inline constexpr std::size_t kSharedCertCapacity = 256;

// The certificate with exactly these bytes, decoded as parse_certificate decodes it: served from the kept
// ones when the same bytes (by their SHA-256) were decoded recently, else decoded now and kept. Null when the
// bytes do not parse (nothing is kept for them). The answer stays valid for as long as it is held, also
// after it has been dropped from the kept ones.
std::shared_ptr<const SharedCert> shared_certificate(std::span<const std::uint8_t> der);
// The kept certificate with exactly these bytes, without decoding anything; null when there is none.
std::shared_ptr<const SharedCert> kept_certificate(std::span<const std::uint8_t> der);

// First 8 lower-case hexadecimal digits of a digest (cert_short_id of a certificate from its der_digest).
std::string digest_short_id(const Sha256& digest);

}  // namespace dravik_qes_core::trust
