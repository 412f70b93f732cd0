/*
 * Establishes revocation status from the embedded CRLs and OCSP responses first and, where these
 * leave a certificate undecided, from material fetched through the context installed on the
 * thread. The signer's check comes before the chain check when intermediates are to be queried,
 * because the gate carries the signer's status. Both work on a local copy of the context, whose
 * counters, cache and failure memo are still the shared ones. A query that brings nothing usable
 * leaves the embedded entry standing and adds a reason or a flag.
 */
#include "verify/online/revocation_check.h"

#include <algorithm>
#include <ctime>

#include <openssl/x509.h>

#include "logging/log.h"
#include "text/sanitize.h"
#include "verify/online/fetch_plan.h"
#include "verify/online/online_context.h"

namespace dravik_qes_core::verify::online {

RevocationStatus revocation_status_of(trust::RevocationOutcome outcome) {
  switch (outcome) {
    case trust::RevocationOutcome::NotChecked: return RevocationStatus::NotChecked;
    case trust::RevocationOutcome::Good: return RevocationStatus::Good;
    case trust::RevocationOutcome::RevokedBeforePoe: return RevocationStatus::Revoked;
    case trust::RevocationOutcome::RevokedAfterPoe: return RevocationStatus::RevokedAfterPoe;
    case trust::RevocationOutcome::Unknown: return RevocationStatus::Unknown;
    case trust::RevocationOutcome::OnHold: return RevocationStatus::OnHold;
  }
  // A value outside the enumerators ends as NotChecked, which the code below treats as undecided.
  return RevocationStatus::NotChecked;
}

RevocationEntry revocation_entry_of(const trust::RevocationCheck& check, const x509::Der& cert_der) {
  RevocationEntry e;
  e.status = revocation_status_of(check.outcome);
  // `first_date` and `revocation_time` both take the check's earliest revocation.
  e.first_date = check.earliest_revocation;
  e.revocation_time = check.earliest_revocation;
  e.invalidity_date = check.earliest_invalidity;
  e.key_compromise = check.key_compromise;
  e.time_unreliable = check.invalidity_unreadable;
  if (auto cert = x509::parse_certificate(cert_der)) {
    // The name comes from a certificate anyone can make: only its display form reaches the report.
    if (auto cn = x509::name_common_name(X509_get_subject_name(cert->get()))) {
      e.subject_cn = text::sanitize_display_text(*cn);
    }
  }
  return e;
}

bool ChainRevocation::established_online() const {
  return std::find(resolved_online.begin(), resolved_online.end(), true) != resolved_online.end();
}

namespace {

constexpr std::string_view kLogTarget = "dravik_qes_core::verify::online";

// OnHold counts as decided, so a suspended certificate is not queried online.
bool undecided(RevocationStatus s) { return s == RevocationStatus::NotChecked || s == RevocationStatus::Unknown; }

std::optional<std::int64_t> asn1_unix(const ASN1_TIME* t) {
  std::tm tm{};
  // The null test has to come first: ASN1_TIME_to_tm answers a null pointer with the current time
  // instead of an error.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

std::optional<std::int64_t> not_after_unix(const X509* cert) { return asn1_unix(X509_get0_notAfter(cert)); }

RevocationUncheckedReason as_verify_reason(trust::RevocationUncheckedReason r) {
  // The cast carries the number over unchanged, so both enums have to keep the same values in the
  // same order.
  return static_cast<RevocationUncheckedReason>(static_cast<std::uint8_t>(r));
}

// Rewrites the entry and both flags derived from it, so a second call leaves nothing of the first
// verdict. With a reference time of 1000 and a revocation at 1500, an invalidity date of 900 sets
// `key_untrusted_before` and one of 1200 does not; an unreadable date counts like the early one.
void settle(SignerRevocation& out, const trust::RevocationCheck& final_check, const x509::Der& leaf,
            std::int64_t time) {
  out.entry = revocation_entry_of(final_check, leaf);
  const bool after = out.entry.status == RevocationStatus::RevokedAfterPoe;
  out.qualified = after && out.entry.key_compromise;
  out.key_untrusted_before =
      after && ((final_check.earliest_invalidity && *final_check.earliest_invalidity <= time) ||
                final_check.invalidity_unreadable);
}

}  // namespace

SignerRevocation online_revocation_check(const ChainResult& chain, const std::vector<x509::Der>& crls,
                                         const std::vector<x509::Der>& ocsps, std::int64_t time,
                                         const trust::RevocationPool& pool) {
  SignerRevocation out;
  if (chain.path.empty()) return out;
  // This result stays in `embedded` even when an online answer later replaces the entry, so its
  // ignored-item counts remain available to the notes.
  out.embedded = trust::check_revocation(chain.path, crls, ocsps, time, false, pool);
  settle(out, out.embedded, chain.path.front(), time);
  out.embedded_status = out.entry.status;
  out.source = out.embedded_status == RevocationStatus::NotChecked ? RevocationSource::None : RevocationSource::Embedded;
  // At least two certificates are needed because the issuer at position 1 is parsed for the query.
  // Embedded material that already gives Good, Revoked, RevokedAfterPoe or OnHold ends the check
  // here.
  const bool eligible =
      !chain.failed && chain.signer_in_validity && chain.path.size() >= 2 && undecided(out.embedded_status);
  if (!eligible) return out;
  out.online_eligible = true;
  const OnlineContext* slot = online_context_current();
  if (!slot || !slot->fetcher) return out;
  OnlineContext context = *slot;
  auto cert = x509::parse_certificate(chain.path[0]);
  auto issuer = x509::parse_certificate(chain.path[1]);
  if (!cert || !issuer) return out;

  // The query ends at the earlier of its own 8 seconds and the run's deadline: with 3 seconds left
  // for the run, it gets 3.
  Instant deadline = context.now() + kCertificateBudget;
  if (context.deadline && *context.deadline < deadline) deadline = *context.deadline;
  // Set before the fetch, so it also holds for queries that end with a reason.
  out.queried_online = true;
  auto material = online_fetch_plan(context, chain.path, time, deadline, context.crl_first);
  if (!material) {
    logging::info(kLogTarget, "dogrulama iptal sorgusu: {}", online_reason_name(material.error()));
    out.unchecked_reason = material.error();
    return out;
  }
  const Evaluation ev = online_response_evaluate(chain.path, crls, ocsps, *material, time, context.now_unix, pool);
  const bool has_embedded = !crls.empty() || !ocsps.empty();
  if (!ev.usable) {
    // The fetched material is judged without the embedded items to learn why it did not help.
    // Staleness is given as the reason only if that material alone would have said Good; otherwise
    // the check's hint decides.
    const trust::RevocationCheck alone = fetched_only_check(chain.path, *material, time, pool);
    RevocationUncheckedReason reason;
    if (ev.stale_set_aside && alone.outcome == trust::RevocationOutcome::Good) {
      reason = RevocationUncheckedReason::ResponseStale;
    } else {
      const auto not_after = not_after_unix(cert->get());
      // Expiry is measured against the context's now, not against the reference time `time`.
      const bool expired = not_after && *not_after < context.now_unix;
      reason = as_verify_reason(trust::unchecked_reason_for_hint(alone.unchecked_hint, expired));
    }
    logging::info(kLogTarget, "dogrulama iptal sorgusu: {}", online_reason_name(reason));
    out.unchecked_reason = reason;
    return out;
  }
  if (ev.decided_online) {
    // With embedded items present, the verdict is computed again from the kept fetched material
    // alone. Entry and `response_at` then describe the online evidence and not a mixture.
    const trust::RevocationCheck final_check =
        has_embedded ? revocation_check_with_material(chain.path, {}, {}, ev.kept, time, pool) : ev.check;
    settle(out, final_check, chain.path.front(), time);
    out.online_answered = true;
    out.source = RevocationSource::Online;
    out.checked_at = context.now_unix;
    out.response_at = final_check.evidence_at;
    logging::info(kLogTarget, "dogrulama iptal sorgusu: ONLINE_OK");
    return out;
  }
  // Usable, but not decided by the online answer: the evaluated check becomes the entry and the
  // source stays Embedded, although `queried_online` is true.
  settle(out, ev.check, chain.path.front(), time);
  out.source = RevocationSource::Embedded;
  return out;
}

std::expected<FetchedMaterial, RevocationUncheckedReason> online_check_cert(OnlineContext& context,
                                                                            const std::vector<x509::Der>& path,
                                                                            std::int64_t time, Instant deadline) {
  // Without a parsable certificate there is no key; the fetch still goes ahead, but no failure is
  // looked up or remembered.
  std::optional<CertKey> key;
  if (auto cert = path.empty() ? std::nullopt : x509::parse_certificate(path[0])) {
    key = online_cert_key(cert->get(), path.size() > 1 ? std::optional<std::span<const std::uint8_t>>(path[1])
                                                       : std::nullopt);
  }
  if (key) {
    // The lock is released before the fetch, so a slow server does not block other users of the
    // memo. online_failure_record takes the same non-recursive mutex and could not be called while
    // it is held.
    std::lock_guard lock(context.failure_memo->mutex);
    if (auto it = context.failure_memo->reasons.find(*key); it != context.failure_memo->reasons.end()) {
      return std::unexpected(it->second);
    }
  }
  // The last argument asks for CRLs first, whatever the context's own `crl_first` says.
  auto material = online_fetch_plan(context, path, time, deadline, true);
  if (!material && key) online_failure_record(context, *key, material.error(), deadline);
  return material;
}

void online_failure_record(OnlineContext& context, const CertKey& key, RevocationUncheckedReason reason,
                           Instant deadline) {
  // A reason caused by exhaustion says nothing about the certificate: later checks may still succeed.
  if (reason == RevocationUncheckedReason::TimeLimit || reason == RevocationUncheckedReason::Cancelled) return;
  // A failure seen after the deadline or budget ran out may come from that exhaustion, whatever
  // reason it carries, so it is not remembered.
  if (context.now() >= deadline || online_budget_check(context) != BudgetAnswer::GoOn) return;
  std::lock_guard lock(context.failure_memo->mutex);
  // The memo is emptied as a whole, without picking old entries. It can grow to 256 entries; the
  // next record finds 256 > 255, clears it and leaves one.
  if (context.failure_memo->reasons.size() > kFailureMemoLimit) context.failure_memo->reasons.clear();
  context.failure_memo->reasons.insert_or_assign(key, reason);
}

bool chain_cert_valid_at(const std::vector<x509::Der>& path, const std::vector<RevocationEntry>& results,
                         std::size_t n, std::int64_t time) {
  if (n > 2 || n >= path.size()) return false;
  // A position beyond the end of `results` skips the status test, leaving the validity period to
  // decide.
  if (n < results.size() && !undecided(results[n].status)) return false;
  auto cert = x509::parse_certificate(path[n]);
  if (!cert) return false;
  const auto from = asn1_unix(X509_get0_notBefore(cert->get()));
  const auto to = asn1_unix(X509_get0_notAfter(cert->get()));
  // Both ends of the validity period are inclusive.
  return from && to && *from <= time && time <= *to;
}

ChainRevocation chain_revocation_check(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                       const std::vector<x509::Der>& ocsps, std::int64_t time,
                                       std::optional<ChainOnlineGate> gate, const trust::RevocationPool& pool) {
  ChainRevocation out;
  // Skips the signer and the last certificate, which has no issuer after it. A path of four gives
  // entries for positions 1 and 2, so `entries[k]` belongs to `path[k + 1]`.
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    // Each intermediate certificate is judged as the head of the rest of the path, its issuer next.
    const std::vector<x509::Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    out.entries.push_back(
        revocation_entry_of(trust::check_revocation(from_here, crls, ocsps, time, false, pool), path[i]));
    out.resolved_online.push_back(false);
  }
  if (!gate || gate->chain_failed || !gate->signer_in_validity) return out;
  const RevocationStatus s = gate->signer_status;
  // `force` does not get past this test: an undecided or suspended signer keeps the step offline.
  // It only matters for the next one, where it lets a Revoked signer through.
  if (undecided(s) || s == RevocationStatus::OnHold) return out;
  if (s != RevocationStatus::Good && s != RevocationStatus::RevokedAfterPoe && !gate->force) return out;
  if (std::none_of(out.entries.begin(), out.entries.end(), [](const RevocationEntry& e) { return undecided(e.status); })) {
    return out;
  }
  const OnlineContext* slot = online_context_current();
  if (!slot || !slot->fetcher || !slot->check_intermediates) return out;
  OnlineContext context = *slot;
  // One deadline covers the whole loop, so a slow first intermediate leaves less time for the
  // second.
  Instant deadline = context.now() + kCertificateBudget;
  if (context.deadline && *context.deadline < deadline) deadline = *context.deadline;

  // The limit of two is on positions, not on queries: if the first entry is decided and the next
  // two are not, only the second is queried.
  for (std::size_t k = 0; k < out.entries.size() && k < 2; ++k) {
    if (!undecided(out.entries[k].status)) continue;
    // The remaining entries keep their embedded status, and running out of budget does not set
    // `ca_query_failed`.
    if (online_budget_check(context) != BudgetAnswer::GoOn) break;
    const std::size_t i = k + 1;  // the path position
    // Parsing up front also serves the failure branch at the end of the loop, which dereferences
    // the certificate parsed again from the same bytes.
    if (!x509::parse_certificate(path[i]) || !x509::parse_certificate(path[i + 1])) continue;
    const std::vector<x509::Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    auto material = online_check_cert(context, from_here, time, deadline);
    std::optional<RevocationUncheckedReason> reason;
    if (!material) {
      reason = material.error();
      logging::info(kLogTarget, "ara CA iptal sorgusu: {}", online_reason_name(*reason));
      // Other reasons, such as a reached time limit or a cancelled query, are logged without
      // setting the flag.
      if (*reason == RevocationUncheckedReason::NoResponse || *reason == RevocationUncheckedReason::UnverifiedResponse ||
          *reason == RevocationUncheckedReason::ResponseStale || *reason == RevocationUncheckedReason::CertUnknown) {
        out.ca_query_failed = true;
      }
      continue;
    }
    const Evaluation ev = online_response_evaluate(from_here, crls, ocsps, *material, time, context.now_unix, pool);
    // A usable evaluation replaces the entry even when the online answer did not decide it;
    // `resolved_online` keeps the two cases apart.
    if (ev.usable) {
      out.entries[k] = revocation_entry_of(ev.check, path[i]);
      out.resolved_online[k] = ev.decided_online;
      continue;
    }
    // If the answer is unusable although it says something definite on its own and is not a stale
    // Good, no reason is set and nothing is recorded.
    const trust::RevocationCheck alone = fetched_only_check(from_here, *material, time, pool);
    if (ev.stale_set_aside && alone.outcome == trust::RevocationOutcome::Good) {
      reason = RevocationUncheckedReason::ResponseStale;
    } else if (alone.outcome == trust::RevocationOutcome::NotChecked || alone.outcome == trust::RevocationOutcome::Unknown) {
      const auto hint = alone.unchecked_hint;
      if (hint == trust::UncheckedHint::NotCovering) {
        reason.reset();  // an answer that does not reach back to the time says nothing either way
      } else if (hint == trust::UncheckedHint::ResponderUnknown) {
        reason = RevocationUncheckedReason::CertUnknown;
      } else if (hint == trust::UncheckedHint::Unusable) {
        reason = RevocationUncheckedReason::ResponseUnusable;
      } else {
        reason = RevocationUncheckedReason::UnverifiedResponse;
      }
    }
    if (reason) {
      logging::info(kLogTarget, "ara CA iptal sorgusu: {}", online_reason_name(*reason));
      out.ca_query_failed = true;
      auto cert = x509::parse_certificate(path[i]);
      // online_check_cert remembers only failed fetches. An answer that arrived but could not be
      // used is recorded here under a key from the same certificate and issuer, so a later check
      // of this certificate ends at the memo without a new request.
      if (auto key = online_cert_key(cert->get(), std::span<const std::uint8_t>(path[i + 1]))) {
        online_failure_record(context, *key, *reason, deadline);
      }
    }
  }
  return out;
}

}  // namespace dravik_qes_core::verify::online
