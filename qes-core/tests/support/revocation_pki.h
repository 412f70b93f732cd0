// Test helper: CRLs with chosen entries and extensions, and OCSP responses written field by field (so that
// producedAt, thisUpdate and the responder are exactly what a case needs), signed with keys made in the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/cert_factory.h"

namespace dravik_test {

struct RawExt {
  std::string oid;
  bool critical = false;
  Bytes value;  // the extnValue contents
};

// Common extension values.
RawExt reason_ext(std::uint8_t reason);
RawExt invalidity_ext(std::int64_t when);
Bytes generalized_time(std::int64_t when);  // the whole DER element

struct CrlEntrySpec {
  std::uint64_t serial = 0;
  std::int64_t date = 0;
  std::optional<std::uint8_t> reason;
  std::vector<RawExt> extensions;  // after the reason
};

struct CrlSpec {
  std::int64_t this_update = 0;
  std::optional<std::int64_t> next_update;
  std::vector<CrlEntrySpec> entries;
  std::vector<RawExt> extensions;
};

// Signed with the issuer's key under the issuer's subject name (or `issuer_name_der` when given).
Bytes build_crl(const Issued& issuer, const CrlSpec& spec, const Bytes& issuer_name_der = {});

enum class OcspStatus { Good, Revoked, Unknown };

struct OcspSingleSpec {
  std::uint64_t serial = 0;
  const Issued* issuer = nullptr;  // names the CertID hashes
  OcspStatus status = OcspStatus::Good;
  std::int64_t revocation_time = 0;
  std::optional<std::uint8_t> reason;
  std::int64_t this_update = 0;
  std::optional<std::int64_t> next_update;
  std::string hash = "sha1";  // "sha1", "sha256", "sha384", "sha512"
  std::vector<RawExt> extensions;
};

struct OcspSpec {
  std::int64_t produced_at = 0;
  std::vector<OcspSingleSpec> singles;
  std::vector<Bytes> certs;  // embedded certificates
  bool with_certs_field = false;  // write certs even when the list is empty
  bool bare = false;              // the BasicOCSPResponse alone, not wrapped in an OCSPResponse
};

// Signed by `signer` (the issuer or a delegate); responderID byName of the signer.
Bytes build_ocsp(const Issued& signer, const OcspSpec& spec);

std::uint64_t serial_of(const Bytes& cert_der);
Bytes subject_der(const Bytes& cert_der);

}  // namespace dravik_test
