#include "verify/tsa_revocation.h"

#include <algorithm>
#include <optional>

#include "trust/revocation.h"

namespace dravik_qes_core::verify {
namespace {

using trust::RevocationOutcome;

bool revoked(const trust::RevocationCheck& c) {
  return c.outcome == RevocationOutcome::RevokedBeforePoe || c.outcome == RevocationOutcome::RevokedAfterPoe;
}

bool on_hold(const trust::RevocationCheck& c) { return c.outcome == RevocationOutcome::OnHold; }

// Only the first three certificates of the path are ever asked about online, and only while valid.
bool query_eligible(const std::vector<Der>& path, std::size_t index, const trust::RevocationCheck& c, std::int64_t now) {
  if (index > 2 || c.outcome == RevocationOutcome::Good || revoked(c) || on_hold(c)) return false;
  auto cert = x509::parse_certificate(path[index]);
  return cert && trust::chain::leaf_validity(cert->get(), now) == trust::chain::LeafValidity::Valid;
}

}  // namespace

std::uint8_t tsa_revocation_tag(const TsaRevocationOutcome& outcome) {
  static constexpr std::uint8_t kTags[] = {0, 1, 2, 3, 5};
  return kTags[outcome.index()];
}

TsaRevocationOutcome tsa_revocation_check(std::span<const std::uint8_t> token, const SignerEvidence& pools,
                                          const std::vector<Der>& extra_certs, const std::vector<Der>& anchors,
                                          std::int64_t proof_time, std::int64_t now) {
  auto chain = evaluate_tsa_chain(token, pools.certificates, extra_certs, anchors, proof_time);
  if (!chain || chain->code) return TsaUnchecked{};
  const std::vector<Der>& path = chain->path;
  if (path.size() < 2) return TsaGood{};
  std::vector<trust::RevocationCheck> checks;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const std::vector<Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    checks.push_back(trust::check_revocation(from_here, pools.crls, pools.ocsps, proof_time, false));
  }
  const bool ca_only = !revoked(checks.front());
  bool any_revoked = false;
  bool time_known = true;
  std::optional<std::int64_t> earliest;
  for (const auto& c : checks) {
    if (!revoked(c)) continue;
    any_revoked = true;
    if (!c.earliest_revocation || c.invalidity_unreadable) {
      time_known = false;
      continue;
    }
    std::int64_t t = *c.earliest_revocation;
    if (c.earliest_invalidity && *c.earliest_invalidity < t) t = *c.earliest_invalidity;
    earliest = earliest ? std::min(*earliest, t) : t;
  }
  if (any_revoked) {
    if (!time_known || !earliest) return TsaRevoked{ca_only};
    return TsaRevokedAt{*earliest, ca_only};
  }
  if (std::any_of(checks.begin(), checks.end(), on_hold)) return TsaOnHold{};
  if (std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.outcome == RevocationOutcome::Good; })) {
    return TsaGood{};
  }
  TsaUnchecked out;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (query_eligible(path, i, checks[i], now)) out.query_eligible = true;
    if (checks[i].outcome == RevocationOutcome::Unknown) out.status_unknown = true;
  }
  return out;
}

}  // namespace dravik_qes_core::verify
