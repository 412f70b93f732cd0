// Verification of a signature value under a certificate's public key, with the accepted algorithms and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "x509/cert_readers.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::x509 {

// Verified: the value verifies; NotVerified: the check ran and it does not;
// CannotVerify: algorithm, parameters, key or signature encoding not accepted.
enum class SignatureValueCheck : std::uint8_t { NotVerified = 0, Verified = 1, CannotVerify = 2 };

// By OID alone (parameters not examined): SHA-256/384/512 give 0/1/2, anything else 255.
DigestAlgId digest_alg_of_oid(std::string_view dotted_oid);
DigestAlgId digest_alg_id(const X509_ALGOR* alg);

// The certificate's RSA key (rsaEncryption only, no unused bits, modulus at most 4096 bits), owned by the
// certificate; null when it is not such a key.
EVP_PKEY* rsa_public_key(const X509* cert);
// The SubjectPublicKeyInfo algorithm OID in dotted text; empty when unreadable.
std::string spki_algorithm_oid(const X509* cert);

// A DER Ecdsa-Sig-Value in exactly its encoding.
bool ecdsa_sig_is_der(std::span<const std::uint8_t> sig);
// 32 + 16 * id: the output length of the digest of `id`.
inline std::size_t digest_length(DigestAlgId id) { return 32 + 16 * static_cast<std::size_t>(id); }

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

// The salt candidates of an omitted saltLength: the hash length, 20 and 0, in that order.
bool pss_verify_salt_candidates(EVP_PKEY* rsa_key, DigestAlgId id, std::span<const std::uint8_t> digest,
                                std::span<const std::uint8_t> signature);

// The AlgorithmIdentifier's DER, parameters included; empty when it does not encode.
Der algorithm_identifier_der(const X509_ALGOR* alg);

// `message` is the signed DER (tbsCertificate, tbsCertList, tbsResponseData); `signature` the content of
// the signature BIT STRING; the key is the certificate's subject public key.
SignatureValueCheck verify_signature_value(const X509* cert, std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t> signature, const X509_ALGOR* sig_alg);

// The child's signature value checked with the issuer's key, over the child's tbsCertificate re-encoded
// from its parsed form, under the child's outer signatureAlgorithm. CannotVerify when the tbsCertificate
// cannot be encoded or the signature BIT STRING has unused bits.
SignatureValueCheck verify_link_signature(const X509* child, const X509* issuer);

// The child's ECDSA signature (P-256, P-384 or P-521 named curve) checked under the key of an issuer's
// SubjectPublicKeyInfo given as its DER, without decoding the issuer's certificate: Verified or
// NotVerified exactly where verify_link_signature with that certificate answers so. Nothing in every
// other case (another key or signature kind, anything unreadable, an error): the caller then decodes and
// checks in full. Decoding a certificate's key costs more than a signature check, so a search trying
// many wrong candidates saves most of its time here.
std::optional<SignatureValueCheck> verify_link_signature_by_key(const X509* child,
                                                                std::span<const std::uint8_t> issuer_spki);

}  // namespace dravik_qes_core::x509
