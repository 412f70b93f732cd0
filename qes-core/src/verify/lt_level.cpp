/*
 * Decides whether the revocation evidence a signature carries covers a certificate chain, the
 * signer's or a timestamp authority's. A token leads to its authority's certificate, that
 * certificate to a chain over the pooled certificates, and the chain to the same per-certificate
 * check that a signer's path gets. A caller that already holds the chain can enter at
 * tsa_validation_of_chain instead of building it again.
 */
#include "verify/lt_level.h"

#include "trust/revocation.h"
#include "verify/timestamp_token.h"

namespace dravik_qes_core::verify {

LtResult lt_revocation_for_chain(const std::vector<Der>& path, bool path_trusted, const SignerEvidence& evidence,
                                 std::int64_t poe, const trust::RevocationPool& pool) {
  if (path.empty()) return {0, true};
  std::size_t k = path.size();
  // The last certificate of a trusted path is left out: three trusted certificates give k = 2. An
  // untrusted path drops its last one only when that is self-issued; otherwise all of them need
  // evidence.
  if (path_trusted) {
    k = path.size() - 1;
  } else if (auto last = x509::parse_certificate(path.back()); last && x509::is_self_issued(last->get())) {
    k = path.size() - 1;
  }
  for (std::size_t i = 0; i < k; ++i) {
    // The check receives the path from certificate i upward, so the certificates above it go along
    // with it.
    const std::vector<Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    const auto check = trust::check_revocation(from_here, evidence.crls, evidence.ocsps, poe, false, pool);
    // The first gap ends the loop, but count stays k: it tells how many certificates need
    // evidence, not how many have it.
    if (check.outcome == trust::RevocationOutcome::NotChecked || check.outcome == trust::RevocationOutcome::OnHold) {
      return {k, false};
    }
  }
  return {k, true};
}

std::vector<Der> tsa_certificate_pool(std::span<const std::uint8_t> token, const std::vector<Der>& certs_a,
                                      const std::vector<Der>& certs_b) {
  std::vector<Der> pool = cms_collect_certificates(token);
  pool.insert(pool.end(), certs_a.begin(), certs_a.end());
  pool.insert(pool.end(), certs_b.begin(), certs_b.end());
  return pool;
}

std::optional<trust::chain::ChainOutcome> evaluate_tsa_chain(std::span<const std::uint8_t> token,
                                                             const std::vector<Der>& certs_a,
                                                             const std::vector<Der>& certs_b,
                                                             const std::vector<Der>& anchors, std::int64_t time) {
  const std::vector<Der> pool = tsa_certificate_pool(token, certs_a, certs_b);
  const TimestampSignatureCheck signer = verify_timestamp_signature(token, pool);
  if (!signer.tsa_cert) return std::nullopt;
  auto tsa = x509::parse_certificate(*signer.tsa_cert);
  if (!tsa) return std::nullopt;
  return trust::chain::evaluate(tsa->get(), pool, anchors, time, true);
}

LtResult evaluate_tsa_validation(std::span<const std::uint8_t> token, const SignerEvidence& evidence,
                                 const std::vector<Der>& extra_certs, const std::vector<Der>& anchors,
                                 std::int64_t time) {
  const std::vector<Der> pool = tsa_certificate_pool(token, evidence.certificates, extra_certs);
  return tsa_validation_of_chain(evaluate_tsa_chain(token, evidence.certificates, extra_certs, anchors, time), evidence,
                                 time, {&pool, &anchors});
}

LtResult tsa_validation_of_chain(const std::optional<trust::chain::ChainOutcome>& chain,
                                 const SignerEvidence& evidence, std::int64_t time, const trust::RevocationPool& pool) {
  // A missing chain counts as one certificate without evidence, unlike an empty path, which is
  // complete with a count of 0.
  if (!chain) return {1, false};
  return lt_revocation_for_chain(chain->path, chain->trusted, evidence, time, pool);
}

}  // namespace dravik_qes_core::verify
