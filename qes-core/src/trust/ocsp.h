// OCSP response validation: decoding, authentication against the issuer or its delegate, CertID matching,
// the shared X.500 name comparison, the freshness filter and the count of unauthenticated material.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include "trust/blob_sequence.h"
#include "trust/crl_read.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

struct BasicRespFree {
  void operator()(OCSP_BASICRESP* r) const { OCSP_BASICRESP_free(r); }
};

enum class OcspCertStatus : std::uint8_t { Good = 0, Revoked = 1, Unknown = 2 };

struct OcspCertId {
  std::string hash_oid;  // dotted
  x509::Der issuer_name_hash;
  x509::Der issuer_key_hash;
  x509::Der serial;  // INTEGER content bytes
};

struct OcspSingle {
  OcspCertId cert_id;
  OcspCertStatus status = OcspCertStatus::Unknown;
  std::int64_t revocation_time = 0;             // Revoked only
  std::optional<std::int64_t> revocation_reason;  // Revoked only, when given
  std::int64_t this_update = 0;
  std::optional<std::int64_t> next_update;
  ExtensionList extensions;  // borrowed from `DecodedOcsp::basic`
};

struct DecodedOcsp {
  std::unique_ptr<OCSP_BASICRESP, BasicRespFree> basic;
  std::int64_t produced_at = 0;
  std::vector<OcspSingle> responses;
};

// A DER OCSPResponse (its responseBytes read as a BasicOCSPResponse whatever their type) or a bare
// BasicOCSPResponse; nothing when neither decodes.
std::optional<DecodedOcsp> decode_basic_ocsp(std::span<const std::uint8_t> blob);

// decode_basic_ocsp's answer, shared: while a verification memo is open (x509/verification_memo.h) the same
// bytes are decoded once for the rest of the verification. Null when they do not decode.
std::shared_ptr<const DecodedOcsp> decoded_ocsp_kept(std::span<const std::uint8_t> blob);

// The certificate whose key signed the response: the issuer itself, or an embedded delegate that the
// issuer signed and that carries id-kp-OCSPSigning.
std::optional<x509::ParsedCert> ocsp_authenticated(const DecodedOcsp& response, const X509* issuer);
// The same for the response decoded from `blob` (as decoded_ocsp_kept decodes it), decided once per
// verification for each issuer certificate while a memo is open.
std::optional<x509::ParsedCert> ocsp_authenticated_kept(std::span<const std::uint8_t> blob,
                                                        const DecodedOcsp& response, const X509* issuer);

bool ocsp_cert_id_matches(const OcspCertId& cert_id, const X509* issuer, std::span<const std::uint8_t> serial);
// Whether a CertID hashed with this digest (dotted) can be matched at all: SHA-1, SHA-256, SHA-384, SHA-512.
bool ocsp_cert_id_digest_known(std::string_view hash_oid);

// Equal DER, or the same structure with UTF8String/PrintableString values of identical bytes.
bool names_equal(const X509_NAME* a, const X509_NAME* b);

// The keyUsage extension allows cRLSign.
bool may_sign_crls(const X509* cert);

// Blobs holding a current answer (any status) for `pair` = (certificate, issuer).
BlobSequence ocsp_responses_for_cert(std::span<const std::vector<std::uint8_t>> blobs,
                                     std::optional<std::pair<const X509*, const X509*>> pair, std::int64_t now);

// (CRLs, OCSP responses) of the lists that no certificate of `certs` authenticates.
std::pair<std::uint64_t, std::uint64_t> count_unauthenticated_revocation(
    std::span<const std::vector<std::uint8_t>> crls, std::span<const std::vector<std::uint8_t>> ocsps,
    std::span<const std::vector<std::uint8_t>> certs);
inline std::pair<std::uint64_t, std::uint64_t> match_embedded_ocsp(std::span<const std::vector<std::uint8_t>> crls,
                                                                    std::span<const std::vector<std::uint8_t>> ocsps,
                                                                    std::span<const std::vector<std::uint8_t>> certs) {
  return count_unauthenticated_revocation(crls, ocsps, certs);
}

// The CRL's signature checked under `cert`'s key over the re-encoded tbsCertList (the BIT STRING must have
// no unused bits).
bool crl_signature_verifies(X509_CRL* crl, const X509* cert);
// The same for the CRL decoded from `der` (as crl_kept decodes it), decided once per verification for each
// certificate key while a memo is open.
bool crl_signature_verifies_kept(std::span<const std::uint8_t> der, X509_CRL* crl, const X509* cert);

}  // namespace dravik_qes_core::trust
