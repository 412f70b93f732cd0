// Fuzz target: the attribute check of every SignerInfo against every carried certificate.
#include <cstdint>
#include <span>
#include <vector>

#include "cms/signed_data.h"
#include "cms/signer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cms = dravik_qes_core::cms;
  auto sd = cms::cms_parse_signed_data(std::span(data, size));
  if (!sd) return 0;
  const auto certs = cms::signed_data_certificates(*sd);
  for (const auto& si : sd->signer_infos) {
    // The whole input serves as the signed content, so the digest need not match the one the
    // signer states.
    const std::vector<std::uint8_t> digest = cms::digest_for_signer(si, std::span(data, size));
    // Pairing is not limited to the certificate a signer names, so mismatches are exercised too.
    // Without certificates only the binding check below runs.
    for (const auto& [cert, der] : certs) {
      (void)cms::signed_attrs_check(cert.get(), der, si, digest, sd->econtent_type, false, true);
      (void)cms::countersig_attrs_check(si, digest, cert.get(), der);
    }
    const auto holder = cms::ess_matcher_for(si);
    // A signer may yield no matcher, and the binding check then receives a null pointer.
    const auto matcher = holder.matcher();
    (void)cms::ess_binding_cades(*sd, si, matcher ? &*matcher : nullptr,
                                 cms::CheckContext{digest, sd->econtent_type, false});
  }
  return 0;
}
