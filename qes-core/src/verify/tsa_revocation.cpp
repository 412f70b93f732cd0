/*
 * Makes one revocation check for each certificate of a timestamp authority's path except the last,
 * from the CRLs and OCSP responses at hand, then lets an online step replace checks that are still
 * undecided. The verdict is read from those checks in a fixed order: revoked, on hold, good, and
 * unchecked for what is left. tsa_revocation_check builds the chain and the matching pool itself
 * and hands both to tsa_revocation_of_chain, which does the judging. Revocation is judged at the
 * proof time, while the question whether a certificate may be asked about online depends on the
 * present time.
 */
#include "verify/tsa_revocation.h"

#include <algorithm>
#include <optional>

#include "logging/log.h"
#include "trust/revocation.h"
#include "verify/online/fetch_plan.h"
#include "verify/online/online_context.h"
#include "verify/online/online_notes.h"
#include "verify/online/revocation_check.h"

namespace dravik_qes_core::verify {
namespace {


constexpr std::string_view kOnlineTarget = "dravik_qes_core::verify::online";

// Both revoked outcomes count alike, so a revocation after the proof time also leads to a revoked
// verdict; the caller weighs the reported time.
bool revoked(const trust::RevocationCheck& c) {
  return c.outcome == trust::RevocationOutcome::RevokedBeforePoe || c.outcome == trust::RevocationOutcome::RevokedAfterPoe;
}

bool on_hold(const trust::RevocationCheck& c) { return c.outcome == trust::RevocationOutcome::OnHold; }

// Only the first three certificates of the path are ever asked about online, and only while valid.
bool query_eligible(const std::vector<Der>& path, std::size_t index, const trust::RevocationCheck& c, std::int64_t now) {
  if (index > 2 || c.outcome == trust::RevocationOutcome::Good || revoked(c) || on_hold(c)) return false;
  auto cert = x509::parse_certificate(path[index]);
  return cert && trust::chain::leaf_validity(cert->get(), now) == trust::chain::LeafValidity::Valid;
}

// Asks the certificate authorities about the undecided certificates of the authority's path (indices 0 to 2,
// valid at `now`), when the thread's online context allows timestamp-authority queries. Replaces the checks it
// settles; true when a query gave no usable answer.
bool tsa_online_step(const std::vector<Der>& path, std::vector<trust::RevocationCheck>& checks,
                     const SignerEvidence& pools, const trust::RevocationPool& pool, std::int64_t proof_time,
                     std::int64_t now) {
  const online::OnlineContext* slot = online::online_context_current();
  // False means here that nothing was asked, so online_unusable stays unset when queries are not
  // allowed.
  if (!slot || !slot->fetcher || !slot->check_timestamp_authorities) return false;
  std::vector<RevocationEntry> entries;
  for (std::size_t i = 0; i < checks.size(); ++i) entries.push_back(online::revocation_entry_of(checks[i], path[i]));
  // Reads `checks` by reference, so it sees results replaced during the loop, while `entries`
  // keeps the state from before the first query.
  const auto eligible = [&](std::size_t i) {
    return i < checks.size() && !revoked(checks[i]) && !on_hold(checks[i]) &&
           checks[i].outcome != trust::RevocationOutcome::Good && online::chain_cert_valid_at(path, entries, i, now);
  };
  bool any = false;
  for (std::size_t i = 0; i < 3; ++i) any = any || eligible(i);
  if (!any) return false;
  online::OnlineContext context = *slot;
  online::Instant deadline = context.now() + online::kCertificateBudget;
  // The sooner of the two limits wins. It is set once, before the loop, so the up to three
  // certificates share one budget instead of each getting its own.
  if (context.deadline && *context.deadline < deadline) deadline = *context.deadline;
  bool unusable = false;
  for (std::size_t i = 0; i < 3 && i < checks.size(); ++i) {
    if (!eligible(i)) continue;
    // Certificates not reached keep their earlier checks; stopping here does not by itself count
    // as an unusable answer.
    if (online::online_budget_check(context) != online::BudgetAnswer::GoOn) break;
    auto cert = x509::parse_certificate(path[i]);
    // path[i + 1] exists because there is one check fewer than there are certificates. The issuer
    // must parse too, as the certificate is asked about together with it.
    if (!cert || !x509::parse_certificate(path[i + 1])) continue;
    const std::vector<Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    auto material = online::online_check_cert(context, from_here, proof_time, deadline);
    if (!material) {
      const RevocationUncheckedReason r = material.error();
      logging::info(kOnlineTarget, "zaman damgası TSA iptal sorgusu: {}", online::online_reason_code_text(r));
      // Only these four reasons count as a query without a usable answer. The others are logged
      // and leave the flag as it was.
      if (r == RevocationUncheckedReason::NoResponse || r == RevocationUncheckedReason::UnverifiedResponse ||
          r == RevocationUncheckedReason::ResponseStale || r == RevocationUncheckedReason::CertUnknown) {
        unusable = true;
      }
      continue;
    }
    // The fetched material is weighed together with the embedded CRLs and OCSP responses, not in
    // their place.
    const online::Evaluation ev =
        online::online_response_evaluate(from_here, pools.crls, pools.ocsps, *material, proof_time, context.now_unix,
                                         pool);
    if (ev.usable) {
      checks[i] = ev.check;
      // One revocation already fixes the verdict as revoked, so the certificates further up are
      // not asked about.
      if (revoked(ev.check)) break;
      continue;
    }
    // Judges the fetched material by itself, only to find the reason to record; this result never
    // replaces checks[i].
    const trust::RevocationCheck alone = online::fetched_only_check(from_here, *material, proof_time, pool);
    RevocationUncheckedReason reason = RevocationUncheckedReason::UnverifiedResponse;
    // On its own the answer would have been good, but the joint evaluation set it aside as stale.
    if (ev.stale_set_aside && alone.outcome == trust::RevocationOutcome::Good) {
      reason = RevocationUncheckedReason::ResponseStale;
    } else if (alone.unchecked_hint == trust::UncheckedHint::ResponderUnknown) {
      reason = RevocationUncheckedReason::CertUnknown;
    } else if (alone.unchecked_hint == trust::UncheckedHint::Unusable) {
      reason = RevocationUncheckedReason::ResponseUnusable;
    }
    if (auto key = online::online_cert_key(cert->get(), std::span<const std::uint8_t>(path[i + 1]))) {
      online::online_failure_record(context, *key, reason, deadline);
    }
    // Set even when no key could be made and so nothing was recorded.
    unusable = true;
  }
  return unusable;
}

}  // namespace

std::uint8_t tsa_revocation_tag(const TsaRevocationOutcome& outcome) {
  // Maps the position in the variant to the fixed tag, and 4 is skipped: TsaOnHold stands at index
  // 4 and gives 5. Reordering or adding alternatives requires changing this table with them.
  static constexpr std::uint8_t kTags[] = {0, 1, 2, 3, 5};
  return kTags[outcome.index()];
}

TsaRevocationOutcome tsa_revocation_check(std::span<const std::uint8_t> token, const SignerEvidence& pools,
                                          const std::vector<Der>& extra_certs, const std::vector<Der>& anchors,
                                          std::int64_t proof_time, std::int64_t now) {
  // Gathered from the same token, pool certificates and extra certificates as the chain below, so
  // the pool matches the chain. It is a named local because the pool holds its address during the
  // call.
  const std::vector<Der> certificates = tsa_certificate_pool(token, pools.certificates, extra_certs);
  return tsa_revocation_of_chain(evaluate_tsa_chain(token, pools.certificates, extra_certs, anchors, proof_time), pools,
                                 {&certificates, &anchors}, proof_time, now);
}

TsaRevocationOutcome tsa_revocation_of_chain(const std::optional<trust::chain::ChainOutcome>& chain,
                                             const SignerEvidence& pools, const trust::RevocationPool& pool,
                                             std::int64_t proof_time, std::int64_t now) {
  // Without a chain, or with one that carries an error code, nothing is judged and all three flags
  // stay false.
  if (!chain || chain->code) return TsaUnchecked{};
  const std::vector<Der>& path = chain->path;
  // A path of one certificate has no issuer above it that could have revoked it, so there is
  // nothing to check.
  if (path.size() < 2) return TsaGood{};
  std::vector<trust::RevocationCheck> checks;
  // The last certificate gets no check of its own: a path of three gives checks for indices 0 and
  // 1. Each check receives the path from its certificate upwards, so the issuer is always the
  // second element.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const std::vector<Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    checks.push_back(trust::check_revocation(from_here, pools.crls, pools.ocsps, proof_time, false, pool));
  }
  // Must come before the verdict is read, because it replaces entries of `checks`.
  const bool online_unusable = tsa_online_step(path, checks, pools, pool, proof_time, now);
  // True when the authority's own certificate, at index 0, is not revoked. It is used only once
  // some check is known to be revoked, and then means that the revocation lies higher up.
  const bool ca_only = !revoked(checks.front());
  bool any_revoked = false;
  bool time_known = true;
  std::optional<std::int64_t> earliest;
  for (const auto& c : checks) {
    if (!revoked(c)) continue;
    any_revoked = true;
    if (!c.earliest_revocation || c.invalidity_unreadable) {
      // One revoked certificate without a readable time spoils the whole answer: a time taken from
      // the others could be later than the true earliest one.
      time_known = false;
      continue;
    }
    std::int64_t t = *c.earliest_revocation;
    // An invalidity date before the revocation moves the time back. With revocation at 1000 and
    // invalidity at 900 this certificate counts from 900; a second one revoked at 950 leaves the
    // earliest at 900.
    if (c.earliest_invalidity && *c.earliest_invalidity < t) t = *c.earliest_invalidity;
    earliest = earliest ? std::min(*earliest, t) : t;
  }
  // Revocation is looked at before suspension, so a revoked certificate is not hidden by another
  // that is on hold.
  if (any_revoked) {
    if (!time_known || !earliest) return TsaRevoked{ca_only};
    return TsaRevokedAt{*earliest, ca_only};
  }
  // On hold now, or put on hold after the proof time: either way the authority's certificate is suspended.
  if (std::any_of(checks.begin(), checks.end(),
                  [](const trust::RevocationCheck& c) { return on_hold(c) || c.suspended_after_poe; })) {
    return TsaOnHold{};
  }
  if (std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.outcome == trust::RevocationOutcome::Good; })) {
    return TsaGood{};
  }
  TsaUnchecked out;
  out.online_unusable = online_unusable;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    // Certificates the online step settled no longer qualify, since this looks at the replaced
    // checks.
    if (query_eligible(path, i, checks[i], now)) out.query_eligible = true;
    if (checks[i].outcome == trust::RevocationOutcome::Unknown) out.status_unknown = true;
  }
  return out;
}

}  // namespace dravik_qes_core::verify
