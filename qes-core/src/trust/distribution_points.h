// The CRL distribution points a certificate names (cRLDistributionPoints, 2.5.29.31).
#pragma once

#include <memory>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dravik_qes_core::trust {

struct DistPointsFree {
  void operator()(CRL_DIST_POINTS* p) const { CRL_DIST_POINTS_free(p); }
};

// Owns the decoded extensions; `points` borrows from them, in stored order.
struct DistributionPoints {
  std::vector<std::unique_ptr<CRL_DIST_POINTS, DistPointsFree>> owned;
  std::vector<const DIST_POINT*> points;
};

// Every decodable cRLDistributionPoints extension contributes its entries; an undecodable one nothing.
DistributionPoints cert_distribution_points(const X509* cert);

// The entries of one extension when it is a decodable cRLDistributionPoints; nothing for any other.
DistributionPoints extension_distribution_points(const X509_EXTENSION* ext);
// The general names of the full-name points of one extension (see extension_distribution_points); the names
// borrow from `holder`, which keeps the decoded extension.
std::vector<const GENERAL_NAME*> crl_distribution_point_names(const X509_EXTENSION* ext, DistributionPoints& holder);

// The fullName names of all entries, in order (nameRelativeToCRLIssuer entries contribute nothing).
std::vector<const GENERAL_NAME*> distribution_point_full_names(const DistributionPoints& points);

}  // namespace dravik_qes_core::trust
