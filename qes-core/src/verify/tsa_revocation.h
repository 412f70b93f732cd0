// Whether a timestamp authority's certificate, or one above it in its chain, was revoked, judged from the
// validation data that travels with the signature or document.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "verify/lt_level.h"

namespace dravik_qes_core::verify {

// The tags are fixed: callers switch on them (4 is not produced).
struct TsaRevoked {  // tag 0: no usable revocation time
  bool ca_only = false;
};
struct TsaRevokedAt {  // tag 1
  std::int64_t time = 0;
  bool ca_only = false;
};
struct TsaGood {};  // tag 2
struct TsaUnchecked {  // tag 3
  bool online_unusable = false;
  bool query_eligible = false;
  bool status_unknown = false;
};
struct TsaOnHold {};  // tag 5
using TsaRevocationOutcome = std::variant<TsaRevoked, TsaRevokedAt, TsaGood, TsaUnchecked, TsaOnHold>;
std::uint8_t tsa_revocation_tag(const TsaRevocationOutcome& outcome);

// `pools` are the certificates, CRLs and OCSP responses at hand (for a PDF its document security store);
// `proof_time` is the token's genTime (or `now` when it is unknown); `now` the verification time.
TsaRevocationOutcome tsa_revocation_check(std::span<const std::uint8_t> token, const SignerEvidence& pools,
                                          const std::vector<Der>& extra_certs, const std::vector<Der>& anchors,
                                          std::int64_t proof_time, std::int64_t now);
// The same from the chain evaluate_tsa_chain built for the token (with the pools' certificates and the same
// extra certificates, at `proof_time`), for a caller that needs that chain for more than this. `pool` holds the
// certificates that chain was built from and its anchors: an indirect CRL's issuer off the authority's path and
// an OCSP delegate are judged through it as on the signer's chain, in the embedded and the fetched material.
TsaRevocationOutcome tsa_revocation_of_chain(const std::optional<trust::chain::ChainOutcome>& chain,
                                             const SignerEvidence& pools, const trust::RevocationPool& pool,
                                             std::int64_t proof_time, std::int64_t now);

}  // namespace dravik_qes_core::verify
