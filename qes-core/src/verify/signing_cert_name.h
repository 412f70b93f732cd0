// Whether an XML element's local name is a XAdES signing-certificate property.
#pragma once

#include <string_view>

namespace dravik_qes_core::verify {

// True for "SigningCertificateV2" and "SigningCertificate", byte for byte
// (case-sensitive); the namespace is the caller's to check.
bool is_signing_certificate_name(std::string_view local_name);

}  // namespace dravik_qes_core::verify
