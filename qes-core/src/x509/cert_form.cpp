// The self-contradiction checks every decoded certificate passes before any reader uses it.
#include "x509/cert_form.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "asn1/time.h"

namespace dravik_qes_core::x509 {

// Names the first contradiction found in a certificate, testing its extensions, then its two
// signature algorithms, then its validity times.
std::optional<std::string_view> certificate_form_fault(const X509* cert) {
  if (cert == nullptr) return "x509: no certificate";
  const int count = X509_get_ext_count(cert);
  for (int i = 0; i < count; ++i) {
    const ASN1_OBJECT* oid = X509_EXTENSION_get_object(X509_get_ext(cert, i));
    // Each extension is compared with those before it: equal OIDs at positions 1 and 3 meet when i
    // is 3 and k is 1.
    for (int k = 0; k < i; ++k) {
      if (OBJ_cmp(oid, X509_EXTENSION_get_object(X509_get_ext(cert, k))) == 0) {
        return "x509: an extension occurs more than once";
      }
    }
  }
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(nullptr, &outer, cert);
  const X509_ALGOR* inner = X509_get0_tbs_sigalg(cert);
  // The comparison covers the parameters too, so equal OIDs with different parameters are also a
  // fault.
  if (outer == nullptr || inner == nullptr || X509_ALGOR_cmp(outer, inner) != 0) {
    return "x509: the signed and the outer signature algorithm differ";
  }
  if (!asn1::asn1_time_unix(X509_get0_notBefore(cert)) || !asn1::asn1_time_unix(X509_get0_notAfter(cert))) {
    ERR_clear_error();
    return "x509: a validity time does not read";
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::x509
