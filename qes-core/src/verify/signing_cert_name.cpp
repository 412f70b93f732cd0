/*
 * Matches by exact comparison, so a prefixed name such as "xades:SigningCertificate" gives false.
 */
#include "verify/signing_cert_name.h"

namespace dravik_qes_core::verify {

bool is_signing_certificate_name(std::string_view local_name) {
  return local_name == "SigningCertificateV2" || local_name == "SigningCertificate";
}

}  // namespace dravik_qes_core::verify
