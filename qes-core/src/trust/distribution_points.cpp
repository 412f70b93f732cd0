/*
 * Collects distribution points from a certificate or a single extension and flattens them into
 * general names. The decoded extensions stay in DistributionPoints, and every pointer handed out
 * borrows from it, so it must outlive the names.
 */
#include "trust/distribution_points.h"

#include "trust/crl_read.h"

namespace dravik_qes_core::trust {

namespace {

void add_extension_points(const X509_EXTENSION* ext, DistributionPoints& out) {
  if (ext == nullptr || extension_oid(ext) != "2.5.29.31") return;
  const auto value = extension_value(ext);
  const unsigned char* p = value.data();
  std::unique_ptr<CRL_DIST_POINTS, DistPointsFree> points(
      d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(value.size())));
  // Trailing bytes after the sequence discard the whole extension, before any entry is added.
  if (!points || p != value.data() + value.size()) return;
  for (int j = 0; j < sk_DIST_POINT_num(points.get()); ++j) out.points.push_back(sk_DIST_POINT_value(points.get(), j));
  // Moving the owner does not move the decoded stack, so the pointers just stored stay valid.
  out.owned.push_back(std::move(points));
}

}  // namespace

DistributionPoints cert_distribution_points(const X509* cert) {
  DistributionPoints out;
  if (cert == nullptr) return out;
  const int n = X509_get_ext_count(cert);
  for (int i = 0; i < n; ++i) add_extension_points(X509_get_ext(cert, i), out);
  return out;
}

DistributionPoints extension_distribution_points(const X509_EXTENSION* ext) {
  DistributionPoints out;
  add_extension_points(ext, out);
  return out;
}

std::vector<const GENERAL_NAME*> crl_distribution_point_names(const X509_EXTENSION* ext, DistributionPoints& holder) {
  // Assigning frees what holder kept before, so names taken from it earlier must no longer be
  // used.
  holder = extension_distribution_points(ext);
  return distribution_point_full_names(holder);
}

std::vector<const GENERAL_NAME*> distribution_point_full_names(const DistributionPoints& points) {
  std::vector<const GENERAL_NAME*> out;
  for (const DIST_POINT* dp : points.points) {
    // An entry may carry no distpoint, and type 0 is the fullName choice; reading name.fullname
    // for the other choice would misread the union.
    if (dp->distpoint == nullptr || dp->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = dp->distpoint->name.fullname;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) out.push_back(sk_GENERAL_NAME_value(names, i));
  }
  return out;
}

}  // namespace dravik_qes_core::trust
