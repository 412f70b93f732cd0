// The revocation hosts the certificates on the user's cards name: OCSP responder first, then the first two
// CRL distribution points, each accepted by the probe URL rule, split by the known-authority host rule.
#pragma once

#include <string>
#include <vector>

#include "real/check_env.h"

namespace dravik_sistem_kontrol::revocation {

struct RevocationHosts {
  std::vector<std::string> recognised;    // under a known authority's domain, each once, first appearance first
  std::vector<std::string> unrecognised;  // any other host, each once
  bool operator==(const RevocationHosts&) const = default;
};

// Only listings with certificates count; a certificate that does not decode, or a CA certificate, gives none.
RevocationHosts revocation_hosts_from_certs(const std::vector<real::ModuleDiagnosis>& diagnoses);

}  // namespace dravik_sistem_kontrol::revocation
