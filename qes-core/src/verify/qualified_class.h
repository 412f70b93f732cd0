// The signer certificate's signature class (SES or qualified candidate) and the certificate warnings that do
// not change a verdict (a weak RSA key, a stated transaction limit).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "verify/report.h"

namespace dravik_qes_core::verify {

// Only a candidate: the certificate presents itself as qualified for electronic signatures.
SignatureClass qualified_class(std::span<const std::uint8_t> cert_der);

// WEAK_RSA_KEY first, then QC_LIMIT_VALUE or QC_LIMIT_UNREADABLE; empty without a certificate.
std::vector<VerifyWarning> qc_limit_warning(std::optional<std::span<const std::uint8_t>> cert_der);

}  // namespace dravik_qes_core::verify
