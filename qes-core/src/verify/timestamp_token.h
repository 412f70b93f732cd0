// Reading RFC 3161 timestamp tokens for verification: the TSTInfo, the token's certificates, the check of
// the token's own signature, and the signature-timestamp token of a CMS signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

using Der = x509::Der;

// The eContent of the token's encapContentInfo when its type is id-ct-TSTInfo; nothing otherwise.
std::optional<Der> tst_info_from_token(std::span<const std::uint8_t> token);

// The plain certificates of a SignedData's certificates field, in order; empty when the bytes do not read.
std::vector<Der> cms_collect_certificates(std::span<const std::uint8_t> cms);

// 0 sound, 1 broken (digest, signature or certificate binding), 2 cannot be checked.
struct TimestampSignatureCheck {
  std::uint8_t code = 2;
  std::optional<Der> tsa_cert;  // the signer certificate found, whatever the code
};
TimestampSignatureCheck verify_timestamp_signature(std::span<const std::uint8_t> token, const std::vector<Der>& extra_certs);

// The first value of the first signatureTimeStampToken attribute of the first SignerInfo, re-encoded.
std::optional<Der> signature_timestamp_token(std::span<const std::uint8_t> cms);

}  // namespace dravik_qes_core::verify
