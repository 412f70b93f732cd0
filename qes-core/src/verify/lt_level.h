// Long-term evidence: whether the revocation evidence a signature carries covers every certificate of a
// chain that needs it, for the signer's chain and for a timestamp authority's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trust/chain.h"
#include "trust/revocation.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

using Der = x509::Der;

// The certificate, CRL and OCSP values one CMS signer carries.
struct SignerEvidence {
  std::vector<Der> certificates;
  std::vector<Der> crls;
  std::vector<Der> ocsps;
};

// count: certificates of the path that need evidence; complete: every one of them has it.
struct LtResult {
  std::size_t count = 0;
  bool complete = true;
  bool operator==(const LtResult&) const = default;
};

// `pool`: the certificates and anchors through which an indirect CRL's issuer off the path is judged.
LtResult lt_revocation_for_chain(const std::vector<Der>& path, bool path_trusted, const SignerEvidence& evidence,
                                 std::int64_t poe, const trust::RevocationPool& pool = {});

// The certificates an authority's chain is built from: the token's own, then `certs_a`, then `certs_b`.
std::vector<Der> tsa_certificate_pool(std::span<const std::uint8_t> token, const std::vector<Der>& certs_a,
                                      const std::vector<Der>& certs_b);
// The TSA's chain over tsa_certificate_pool; nothing when the token's signer certificate is not found.
std::optional<trust::chain::ChainOutcome> evaluate_tsa_chain(std::span<const std::uint8_t> token,
                                                             const std::vector<Der>& certs_a,
                                                             const std::vector<Der>& certs_b,
                                                             const std::vector<Der>& anchors, std::int64_t time);

LtResult evaluate_tsa_validation(std::span<const std::uint8_t> token, const SignerEvidence& evidence,
                                 const std::vector<Der>& extra_certs, const std::vector<Der>& anchors,
                                 std::int64_t time);
// The same from the chain evaluate_tsa_chain built for the token (with the evidence's certificates and the
// same extra certificates and time), for a caller that needs that chain for more than this.
// `pool` lets an indirect CRL or a delegate be judged through its own path, as on the signer's chain.
LtResult tsa_validation_of_chain(const std::optional<trust::chain::ChainOutcome>& chain,
                                 const SignerEvidence& evidence, std::int64_t time, const trust::RevocationPool& pool);

}  // namespace dravik_qes_core::verify
