// What a report shows of the certificate behind a signature: the common names of its subject and issuer, made
// safe to show, and its masked serial number. One place for every format's evaluator.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>

#include "verify/report.h"

namespace dravik_qes_core::verify {

// A name taken from a certificate or a signed document as a report shows it: passed through
// sanitize_display_text, so bidirectional and invisible characters cannot disguise it. None stays none.
std::optional<std::string> report_display_name(const std::optional<std::string>& name);

// The report's signer_cn and issuer_cn from the certificate's subject and issuer common names.
void report_signer_names(SignatureReport& report, const X509* cert);

// The names as above and serial_masked, the certificate's serial number in lower-case hexadecimal, masked.
void report_signer_identity(SignatureReport& report, const X509* cert);

}  // namespace dravik_qes_core::verify
