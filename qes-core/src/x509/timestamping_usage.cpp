// The timestamping authority's purpose check.
#include "x509/timestamping_usage.h"

#include <string_view>

#include <openssl/x509v3.h>

#include "asn1/oid_text.h"

namespace dravik_qes_core::x509 {
namespace {

constexpr std::string_view kExtKeyUsageOid = "2.5.29.37";
constexpr std::string_view kTimeStampingOid = "1.3.6.1.5.5.7.3.8";

}  // namespace

bool timestamping_only(const X509* cert) {
  if (cert == nullptr) return false;
  const X509_EXTENSION* found = nullptr;
  // The loop runs over all extensions even after a match, because a second extendedKeyUsage must
  // be noticed and refused.
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    const X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (asn1::oid_dotted(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext))) != kExtKeyUsageOid) continue;
    if (found != nullptr) return false;
    found = ext;
  }
  // Criticality is tested before decoding, and a certificate without the extension fails here too.
  if (found == nullptr || X509_EXTENSION_get_critical(found) != 1) return false;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(found));
  const unsigned char* p = ASN1_STRING_get0_data(value);
  const unsigned char* end = p + ASN1_STRING_length(value);
  EXTENDED_KEY_USAGE* eku = d2i_EXTENDED_KEY_USAGE(nullptr, &p, ASN1_STRING_length(value));
  if (eku == nullptr) return false;
  // The decoder advances p, so p == end refuses bytes after the sequence. The count of one is
  // tested before element 0 is read, and the list is freed only after the comparison.
  const bool only = p == end && sk_ASN1_OBJECT_num(eku) == 1 &&
                    asn1::oid_dotted(sk_ASN1_OBJECT_value(eku, 0)) == kTimeStampingOid;
  EXTENDED_KEY_USAGE_free(eku);
  return only;
}

}  // namespace dravik_qes_core::x509
