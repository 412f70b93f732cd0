// Reading RFC 3161 timestamp tokens for verification: the TSTInfo and the signature-timestamp token of a CMS
// signature (the token's signature check lives in cms/timestamp_signer).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cms/timestamp_signer.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

using Der = x509::Der;

// The eContent of the token's encapContentInfo when its type is id-ct-TSTInfo; nothing otherwise.
std::optional<Der> tst_info_from_token(std::span<const std::uint8_t> token);

// The token's signature and certificates are read where the signing engine reads them too.
using cms::cms_collect_certificates;
using cms::TimestampSignatureCheck;
using cms::verify_timestamp_signature;

// The first value of the first signatureTimeStampToken attribute of the first SignerInfo, re-encoded.
std::optional<Der> signature_timestamp_token(std::span<const std::uint8_t> cms);

}  // namespace dravik_qes_core::verify
