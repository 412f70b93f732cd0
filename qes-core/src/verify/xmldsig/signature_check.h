// The XMLDSig SignatureValue: KeyInfo certificates, Base64 values, and the RSA PKCS#1 v1.5 and ECDSA (P-256, P-384)
// check.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "verify/xmldsig/objects.h"
#include "x509/cert_readers.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::verify::xmldsig {

using x509::DigestAlgId;
using x509::ParsedCert;

struct SigVerified {
  std::size_t index = 0;  // position of the certificate in the caller's list
};
struct SigInvalid {};
struct SigUnsupported {
  std::string text;
};
using SignatureCheck = std::variant<SigVerified, SigInvalid, SigUnsupported>;

struct SignerCandidate {
  const X509* cert = nullptr;
  bool bound = false;  // bound to the signature by its signing-certificate property: tried first
};

struct ElementBase64 {
  enum class Kind : std::uint8_t { Missing, Invalid, Bytes } kind = Kind::Missing;
  std::vector<std::uint8_t> bytes;
};

// The X509Certificate elements under KeyInfo/X509Data, at most 16, in document order.
std::vector<const XmlElement*> keyinfo_certificates(std::span<const tree::XmlNode> signature_children);
// The next element whose Base64 content is one DER certificate; elements that do not decode are skipped.
std::optional<ParsedCert> next_keyinfo_certificate(ElementCursor& cursor);

ElementBase64 element_base64(const XmlElement* element);

SignatureCheck check_signature_value(std::string_view method_uri, std::string_view canonical_signed_info,
                                     std::span<const std::uint8_t> value, std::span<const SignerCandidate> candidates);

// Verified, rejected (false) or a refusal text.
using KeyCheck = std::variant<bool, std::string>;
// `digest_id` selects the DigestInfo prefix of RFC 8017 (SHA-256, SHA-384, SHA-512).
KeyCheck verify_rsa_pkcs1_v15(const X509& cert, DigestAlgId digest_id, std::span<const std::uint8_t> digest,
                              std::span<const std::uint8_t> value);
KeyCheck verify_ecdsa_p1363(const X509& cert, std::span<const std::uint8_t> digest,
                            std::span<const std::uint8_t> value);

}  // namespace dravik_qes_core::verify::xmldsig
