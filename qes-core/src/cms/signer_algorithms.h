// The algorithm rules of a CMS SignerInfo and the verification of its signature over the signed attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <openssl/x509.h>

#include "cms/signed_data.h"
#include "x509/signer_outcome.h"

namespace dravik_qes_core::cms {

using x509::SignerInfoOutcome;

// No objection, or Unsupported with the reason.
std::optional<SignerInfoOutcome> check_signer_algorithms(const SignerInfo& si, const X509* cert);

// The signature over the DER of the signed attributes (re-encoded in stored order), after the algorithm
// rules and the message digest against `content_digest`.
SignerInfoOutcome verify_signed_attrs_signature(const X509* cert, const SignerInfo& si,
                                                std::span<const std::uint8_t> content_digest, bool lenient_digest_info);

// The signature of a SignerInfo without signed attributes, which signs the content digest itself, after the
// algorithm rules; a digest of another length than the digestAlgorithm's is a mismatch.
SignerInfoOutcome verify_content_signature(const X509* cert, const SignerInfo& si,
                                           std::span<const std::uint8_t> content_digest);

}  // namespace dravik_qes_core::cms
