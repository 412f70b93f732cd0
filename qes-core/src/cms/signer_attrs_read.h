// Reading a SignerInfo's signed attributes: the message digest, the content type, their re-encoding for the
// signature, the content digest and the basic signed-attributes check; the ESS certificate-hash matcher.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cms/signed_data.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::cms {

inline constexpr std::string_view kOidContentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kOidMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view kOidIdData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kOidTstInfo = "1.2.840.113549.1.9.16.1.4";

// The first value of the first signed attribute of `type`; nothing when there is none.
const Bytes* first_signed_attr_value(const SignerInfo& si, std::string_view type);
// The octets of the message-digest attribute (its first value as an OCTET STRING).
std::optional<Bytes> message_digest_attr(const SignerInfo& si);
// The content-type attribute's first value as a dotted OID.
std::optional<std::string> content_type_attr(const SignerInfo& si);

// The signed attributes as the DER SET OF that the signature covers, in stored order (not re-sorted).
std::optional<Bytes> signed_attrs_der(const SignerInfo& si);

// The digest of the content with the SignerInfo's digestAlgorithm; SHA-256 for any other algorithm.
Bytes digest_for_signer(const SignerInfo& si, std::span<const std::uint8_t> content);

struct BasicCheckError {
  bool digest_mismatch = false;
  std::string text;  // empty for a digest mismatch
  bool operator==(const BasicCheckError&) const = default;
};
std::optional<BasicCheckError> signed_attrs_basic_check(const SignerInfo& si, std::span<const std::uint8_t> content_digest,
                                                        std::optional<std::string_view> expected_content_type);

// Accepts bytes whose digest with `id` (SHA-1 with `sha1`) equals `expected` (length and bytes).
struct DigestMatcher {
  x509::DigestAlgId id = x509::DigestAlgId::Sha256;
  std::span<const std::uint8_t> expected;
  bool sha1 = false;
  bool operator()(std::span<const std::uint8_t> bytes) const;
};

}  // namespace dravik_qes_core::cms
