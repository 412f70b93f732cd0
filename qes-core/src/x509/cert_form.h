// Whether a decoded certificate contradicts itself: a repeated extension, two different signature
// algorithms, or a validity time that does not read.
#pragma once

#include <optional>
#include <string_view>

#include <openssl/x509.h>

namespace dravik_qes_core::x509 {

// Nothing for a certificate every check may read as one; otherwise the first fault, in English. A certificate
// with a fault is no certificate to any reader here: two copies of one extension leave its meaning to whichever
// a reader takes, the signed and the unsigned algorithm name must agree, and a validity bound that does not read
// cannot bound anything.
std::optional<std::string_view> certificate_form_fault(const X509* cert);

}  // namespace dravik_qes_core::x509
