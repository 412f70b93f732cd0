// Fuzz target: signingCertificateV2 of every SignerInfo that decodes.
#include <cstdint>
#include <span>

#include "cms/ess_read.h"
#include "cms/signed_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cms = dravik_qes_core::cms;
  auto sd = cms::cms_parse_signed_data(std::span(data, size));
  // Undecodable input is an ordinary outcome, not a finding.
  if (!sd) return 0;
  // Results are dropped, so one signer's refusal does not keep the next from being read.
  for (const auto& si : sd->signer_infos) (void)cms::read_signing_certificate_v2(si);
  return 0;
}
