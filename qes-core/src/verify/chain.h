// Certificate path search to a trust anchor, with its stable failure codes, and the small certificate readers it shares.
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

#include "verify/signature_value.h"

namespace dravik_qes_core::verify {

using Der = std::vector<std::uint8_t>;

// A parsed certificate, owned by whoever parsed it.
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using ParsedCert = std::unique_ptr<X509, X509Free>;

// Absent when the bytes are not exactly one DER certificate (nothing may follow it).
std::optional<ParsedCert> parse_certificate(std::span<const std::uint8_t> der);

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

// The child's signature value checked with the issuer's key, over the child's tbsCertificate re-encoded
// from its parsed form, under the child's outer signatureAlgorithm. CannotVerify when the tbsCertificate
// cannot be encoded or the signature BIT STRING has unused bits.
SignatureValueCheck verify_link_signature(const X509* child, const X509* issuer);

// Bit i is KeyUsage bit i (0 digitalSignature … 8 decipherOnly); nullopt when the value is not a DER
// BIT STRING of at most 16 bits with nothing behind it.
std::optional<std::uint16_t> key_usage_bits(std::span<const std::uint8_t> extn_value);

namespace chain {

enum class ChainCode : std::uint8_t {
  NoIssuerFound = 0,
  SelfSignedNotAnchor = 1,
  LinkUnverifiable = 2,
  LinkDisproven = 3,
  IssuerNotCa = 4,
  PathLenExceeded = 5,
  IssuerOutOfValidity = 6,
  UnhandledCriticalExtension = 7,
  LeafKeyUsageNotSigning = 8,
  LeafExtKeyUsageNotPermitted = 9,
  PathTooLong = 10,
  DistrustedCertificate = 11,
};

enum class ChainWarning : std::uint8_t { LeafExtKeyUsageNotSigning = 0 };

enum class LeafValidity : std::uint8_t { Valid = 0, NotYetValid = 1, Expired = 2 };

struct ChainOutcome {
  std::vector<Der> path;
  std::vector<ChainWarning> warnings;
  std::optional<std::string> anchor_cn;
  std::optional<Der> anchor_der;
  std::size_t path_len = 0;
  bool trusted = false;
  LeafValidity leaf_validity = LeafValidity::Valid;
  std::optional<ChainCode> code;  // absent exactly when trusted
};

// VALID, NOT_YET_VALID (time before notBefore) or EXPIRED (time after notAfter); both ends included.
LeafValidity leaf_validity(const X509* cert, std::int64_t time);

// Never fails: every problem is a ChainCode in the outcome.
ChainOutcome evaluate(const X509* leaf, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                      std::int64_t time, bool timestamp_mode);

}  // namespace chain

// "CHAIN_NO_ISSUER_FOUND", …
std::string_view chain_code_name(chain::ChainCode code);

// 0: chains (signing mode) to an embedded anchor (or one in both lists); 1: only to a user root;
// 2: unreadable, untrusted or the anchor cannot be identified.
std::uint8_t evaluate_cert_chain(std::span<const std::uint8_t> cert_der, const std::vector<Der>& pool,
                                 const std::vector<Der>& embedded_anchors, const std::vector<Der>& user_roots,
                                 std::int64_t time);

}  // namespace dravik_qes_core::verify
