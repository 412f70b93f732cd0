// Whether a certificate may sign timestamp tokens: the one check of a timestamping authority's purpose.
#pragma once

#include <openssl/x509.h>

namespace dravik_qes_core::x509 {

// Exactly one extendedKeyUsage extension, critical, naming id-kp-timeStamping and nothing else. A certificate
// that merely lists the purpose beside others (or leaves it non-critical) could back-date signatures for any
// holder of a certificate under a trusted root.
bool timestamping_only(const X509* cert);

}  // namespace dravik_qes_core::x509
