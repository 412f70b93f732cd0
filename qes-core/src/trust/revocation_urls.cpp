/*
 * Reads the OCSP and CRL URLs out of a parsed certificate. cert_aia_urls decodes its extension
 * here, while cert_crl_urls takes names from the distribution point helpers and keeps the URIs.
 * Both copy the text, so results outlive the OpenSSL structures.
 */
#include "trust/revocation_urls.h"

#include <memory>

#include <openssl/x509v3.h>

#include "trust/crl_read.h"
#include "trust/distribution_points.h"

namespace dravik_qes_core::trust {

namespace {
struct AiaFree {
  void operator()(AUTHORITY_INFO_ACCESS* p) const { AUTHORITY_INFO_ACCESS_free(p); }
};

// The caller must have checked for GEN_URI first, because the name's value is a union. The stored
// length is used, not a terminating zero.
std::string uri_text(const GENERAL_NAME* name) {
  const ASN1_IA5STRING* s = name->d.uniformResourceIdentifier;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s)));
}
}  // namespace

std::optional<std::string> cert_aia_urls(const X509* cert) {
  if (cert == nullptr) return std::nullopt;
  const int n = X509_get_ext_count(cert);
  for (int i = 0; i < n; ++i) {
    const X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (extension_oid(ext) != "1.3.6.1.5.5.7.1.1") continue;
    const auto value = extension_value(ext);
    const unsigned char* p = value.data();
    std::unique_ptr<AUTHORITY_INFO_ACCESS, AiaFree> aia(
        d2i_AUTHORITY_INFO_ACCESS(nullptr, &p, static_cast<long>(value.size())));
    // Decoding moves p past the bytes it consumed, so trailing bytes after the structure also
    // count as undecodable.
    if (!aia || p != value.data() + value.size()) return std::nullopt;
    for (int j = 0; j < sk_ACCESS_DESCRIPTION_num(aia.get()); ++j) {
      const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia.get(), j);
      if (OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location->type == GEN_URI) return uri_text(ad->location);
    }
    // The first such extension decides; a later one is not examined.
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> cert_crl_urls(const X509* cert) {
  std::vector<std::string> out;
  const DistributionPoints points = cert_distribution_points(cert);
  for (const GENERAL_NAME* name : distribution_point_full_names(points)) {
    if (name->type == GEN_URI) out.push_back(uri_text(name));
  }
  return out;
}

}  // namespace dravik_qes_core::trust
