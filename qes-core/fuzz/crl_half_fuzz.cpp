// Fuzz target: CRL decoding, the usability and freshness filters and the CRL half of the revocation check.
#include <cstdint>
#include <span>

#include "revocation_input.h"
#include "trust/crl_evaluation.h"
#include "trust/crl_read.h"
#include "trust/ocsp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tr = dravik_qes_core::trust;
  const auto in = dravik_fuzz::split_revocation_input(std::span<const std::uint8_t>(data, size));
  // Everything after the path is one blob, so the filters and the parser below see the same bytes.
  const std::vector<std::vector<std::uint8_t>> blobs = {in.material};
  for (bool for_ca : {false, true}) (void)tr::usable_crls(blobs, for_ca).collect();
  (void)tr::fresh_crls(blobs, 1800000000).collect();
  if (auto crl = tr::parse_crl(in.material)) {
    // OpenSSL gives null for a CRL without revoked entries, and the count of a null stack is -1,
    // so the loop is then skipped.
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl->get());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
      const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
      (void)tr::revocation_reason(entry);
      (void)tr::invalidity_date(tr::entry_extensions(entry));
    }
  }
  // The path holds zero, one or two entries, depending on how many length prefixes the input
  // satisfies, so the check also meets incomplete paths.
  for (bool relaxed : {false, true}) (void)tr::check_leaf_crl(in.path, blobs, 1800000000, relaxed);
  (void)tr::count_unauthenticated_revocation(blobs, {}, in.path);
  return 0;
}
