// The signature of an RFC 3161 timestamp token and the certificates it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "x509/cert_readers.h"

namespace dravik_qes_core::cms {

// The plain certificates of a SignedData's certificates field, in order; empty when the bytes do not read.
std::vector<x509::Der> cms_collect_certificates(std::span<const std::uint8_t> cms);

// 0 sound, 1 broken (digest, signature or certificate binding, or more than one SignerInfo), 2 cannot be checked.
struct TimestampSignatureCheck {
  std::uint8_t code = 2;
  std::optional<x509::Der> tsa_cert;  // the signer certificate found, whatever the code
};
TimestampSignatureCheck verify_timestamp_signature(std::span<const std::uint8_t> token,
                                                   const std::vector<x509::Der>& extra_certs);

}  // namespace dravik_qes_core::cms
