/*
 * Gathers the hosts that certificates name for revocation checks and sorts them into recognised
 * and unrecognised ones. Each successful listing is walked certificate by certificate; CA
 * certificates and unparsable ones are skipped. OCSP and CRL addresses pass the probe URL check,
 * and their hosts are lower-cased before known_ca decides the list.
 */
#include "revocation/cert_hosts.h"

#include <algorithm>
#include <memory>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "revocation/known_ca.h"
#include "text/lower_root.h"
#include "trust/revocation_urls.h"
#include "url/probe_policy.h"

namespace dravik_sistem_kontrol::revocation {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

bool is_ca_certificate(X509* cert) {
  int critical = 0;
  BASIC_CONSTRAINTS* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, &critical, nullptr));
  // A missing or undecodable extension counts as not being a CA, so such a certificate is still
  // examined.
  if (!bc) return false;
  const bool ca = bc->ca != 0;
  BASIC_CONSTRAINTS_free(bc);
  return ca;
}

// Keeps the order of first appearance.
void add_once(std::vector<std::string>& list, const std::string& host) {
  if (std::find(list.begin(), list.end(), host) == list.end()) list.push_back(host);
}

}  // namespace

RevocationHosts revocation_hosts_from_certs(const std::vector<real::ModuleDiagnosis>& diagnoses) {
  RevocationHosts out;
  for (const auto& diagnosis : diagnoses) {
    const auto* listing = std::get_if<real::ListingCertificates>(&diagnosis.listing);
    if (!listing) continue;
    for (const auto& info : listing->certs) {
      // d2i_X509 advances the pointer it is given, so it gets a local copy.
      const unsigned char* p = info.der.data();
      std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(info.der.size())));
      if (!cert || is_ca_certificate(cert.get())) continue;
      std::vector<std::string> urls;
      if (auto ocsp = dravik_qes_core::trust::cert_aia_urls(cert.get())) urls.push_back(*ocsp);
      const auto crls = dravik_qes_core::trust::cert_crl_urls(cert.get());
      for (std::size_t i = 0; i < crls.size() && i < 2; ++i) urls.push_back(crls[i]);
      std::vector<std::string> hosts;
      for (const auto& url : urls) {
        auto checked = dravik_qes_core::url::probe_url_check(url);
        if (!checked || !checked->url.host) continue;
        // Lower-casing comes before the duplicate check, so "OCSP.example" and "ocsp.example"
        // count once.
        add_once(hosts, dravik_qes_core::text::lower_root(*checked->url.host));
      }
      for (const auto& host : hosts) add_once(is_known_ca_host(host) ? out.recognised : out.unrecognised, host);
    }
  }
  return out;
}

}  // namespace dravik_sistem_kontrol::revocation
