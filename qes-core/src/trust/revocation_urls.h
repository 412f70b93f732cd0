// The revocation addresses a certificate names: its OCSP responder (Authority Information Access) and its
// CRL distribution points, as URL texts in the certificate's order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace dravik_qes_core::trust {

// The location of the first Authority Information Access entry whose method is id-ad-ocsp and whose
// location is a URI; none when the extension is missing, does not decode or has no such entry.
std::optional<std::string> cert_aia_urls(const X509* cert);

// Every URI of the full names of every CRL distribution point, in extension order (other name forms are
// passed over); empty when the extension is missing or does not decode.
std::vector<std::string> cert_crl_urls(const X509* cert);

}  // namespace dravik_qes_core::trust
