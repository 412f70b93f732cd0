// Verification of a signature value under a certificate's public key, with the accepted algorithms and keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "x509/sig_alg.h"

namespace dravik_qes_core::x509 {

// Verified: the value verifies; NotVerified: the check ran and it does not;
// CannotVerify: algorithm, parameters, key or signature encoding not accepted.
enum class SignatureValueCheck : std::uint8_t { NotVerified = 0, Verified = 1, CannotVerify = 2 };

// By OID alone (parameters not examined): SHA-256/384/512 give 0/1/2, anything else 255.
DigestAlgId digest_alg_of_oid(std::string_view dotted_oid);
DigestAlgId digest_alg_id(const X509_ALGOR* alg);

// Whether the certificate's key is an EC key on that named curve.
bool is_p256_key(const X509* cert);
bool is_p384_key(const X509* cert);
bool is_p521_key(const X509* cert);

// Outcome of reading RSASSA-PSS parameters against an expected hash.
struct PssParamsCheck {
  enum class Kind : std::uint8_t { Explicit, SaltOmitted, Refused };
  Kind kind = Kind::Refused;
  std::uint16_t salt_length = 0;  // meaningful for Explicit only
};
PssParamsCheck pss_params_check(const X509_ALGOR* sig_alg, DigestAlgId id);

// EMSA-PSS with the hash of `id`, MGF1 with the same hash, trailer 0xBC and exactly `salt_length`.
bool pss_verify_digest(EVP_PKEY* rsa_key, DigestAlgId id, std::uint16_t salt_length,
                       std::span<const std::uint8_t> digest, std::span<const std::uint8_t> signature);

// `message` is the signed DER (tbsCertificate, tbsCertList, tbsResponseData); `signature` the content of
// the signature BIT STRING; the key is the certificate's subject public key.
SignatureValueCheck verify_signature_value(const X509* cert, std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t> signature, const X509_ALGOR* sig_alg);

// The child's signature value checked with the issuer's key, over the child's tbsCertificate re-encoded
// from its parsed form, under the child's outer signatureAlgorithm. CannotVerify when the tbsCertificate
// cannot be encoded or the signature BIT STRING has unused bits.
SignatureValueCheck verify_link_signature(const X509* child, const X509* issuer);

}  // namespace dravik_qes_core::x509
