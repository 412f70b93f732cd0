// Finding certificates for a SignerInfo: the SignerIdentifier rule, the carried certificates, and the
// issuer-walk candidate filter of the signing side.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cms/signed_data.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::cms {

using CertWithDer = std::pair<x509::ParsedCert, Bytes>;

// Whether the certificate is the one the SignerIdentifier names: issuer Name and serial bytes, or the
// subjectKeyIdentifier extension's octets.
bool cert_matches_sid(const X509* cert, const SignerIdentifier& sid);
inline bool cert_matches_sid(const X509* cert, const SignerInfo& si) { return cert_matches_sid(cert, si.sid); }

// The plain certificates of the certificates field with their DER, in order; others skipped.
std::vector<CertWithDer> signed_data_certificates(const ParsedSignedData& sd);

// The first carried certificate that the SignerIdentifier names.
std::optional<CertWithDer> find_cert_by_issuer_serial(const ParsedSignedData& sd, const SignerIdentifier& sid);
inline std::optional<CertWithDer> cms_signer_cert_from_sid(const ParsedSignedData& sd, const SignerIdentifier& sid) {
  return find_cert_by_issuer_serial(sd, sid);
}

// A candidate issuer for the signing side's walk up from a certificate: nothing when the candidate does not
// decode or its subject Name is `reference` itself; else both its Name encodings and its DER.
struct IssuerCandidate {
  Bytes subject;
  Bytes issuer;
  Bytes der;
};
std::optional<IssuerCandidate> issuer_candidate(std::span<const std::uint8_t> reference,
                                                std::span<const std::uint8_t> candidate_der);

}  // namespace dravik_qes_core::cms
