/*
 * Folds dated facts about one certificate into a RevocationEvidence and reduces that record to one
 * outcome. take_min and take_max keep the time bounds, add_revocation files a revocation on one
 * side of the proof-of-existence time (POE), and merge_evidence joins two records field by field.
 * summary_outcome reads the record in a fixed order of precedence, so it belongs after the last
 * fact has been added or merged.
 */
#include "trust/revocation_evidence.h"

#include <fmt/format.h>

namespace dravik_qes_core::trust {

std::string_view revocation_outcome_name(RevocationOutcome outcome) {
  switch (outcome) {
    case RevocationOutcome::NotChecked: return "NotChecked";
    case RevocationOutcome::Good: return "Good";
    case RevocationOutcome::RevokedBeforePoe: return "RevokedBeforePoe";
    case RevocationOutcome::RevokedAfterPoe: return "RevokedAfterPoe";
    case RevocationOutcome::Unknown: return "Unknown";
    case RevocationOutcome::OnHold: return "OnHold";
  }
  return "NotChecked";
}

void take_max(std::optional<std::int64_t>& slot, std::int64_t value) {
  if (!slot || value > *slot) slot = value;
}

void take_min(std::optional<std::int64_t>& slot, std::int64_t value) {
  if (!slot || value < *slot) slot = value;
}

void RevocationEvidence::add_revocation(std::int64_t when, std::int64_t poe) {
  // A revocation at the POE itself counts as before it: with poe 1000, when 1000 sets
  // revoked_before_poe and 1001 sets revoked_after_poe.
  if (when <= poe) {
    revoked_before_poe = true;
  } else {
    revoked_after_poe = true;
  }
  take_min(earliest_revocation, when);
  take_max(latest_revocation, when);
}

bool covers_poe(std::int64_t this_update, std::optional<std::int64_t> next_update, std::int64_t not_before,
                std::int64_t not_after, std::int64_t poe, bool relaxed) {
  // relaxed lifts the lower validity bound below but not this upper one.
  if (this_update > not_after) return false;
  if (this_update < not_before && !relaxed) return false;
  // With poe 1000, a this_update of 970 or later is accepted here and next_update is not
  // consulted.
  if (this_update >= poe - 30) return true;
  if (next_update) return *next_update >= poe;
  if (relaxed) return true;
  // Without next_update, evidence 86400 s older than the POE still counts and 86401 s does not.
  return poe - this_update < 86401;
}

SummaryOutcome summary_outcome(const RevocationEvidence& e) {
  if (e.revoked_before_poe) return {RevocationOutcome::RevokedBeforePoe, false};
  // Only a good answer strictly later than the hold lifts it: with hold_at 500, good at 500 stays
  // OnHold and good at 501 falls through to the rules below.
  if (e.hold_at && (!e.good_at_or_before_poe || *e.good_at_or_before_poe <= *e.hold_at)) {
    return {RevocationOutcome::OnHold, false};
  }
  // Tested before the after-POE and good flags, so contradictory material cannot end as either.
  // by_contest tells this Unknown from the inconclusive one below.
  if (e.contested) return {RevocationOutcome::Unknown, true};
  if (e.revoked_after_poe) return {RevocationOutcome::RevokedAfterPoe, false};
  if (e.good) return {RevocationOutcome::Good, false};
  if (e.inconclusive) return {RevocationOutcome::Unknown, false};
  return {RevocationOutcome::NotChecked, false};
}

RevocationEvidence merge_evidence(const RevocationEvidence& a, const RevocationEvidence& b) {
  RevocationEvidence m;
  auto lo = [](std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
    std::optional<std::int64_t> out = x;
    if (y) take_min(out, *y);
    return out;
  };
  auto hi = [](std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
    std::optional<std::int64_t> out = x;
    if (y) take_max(out, *y);
    return out;
  };
  m.revoked_before_poe = a.revoked_before_poe || b.revoked_before_poe;
  m.revoked_after_poe = a.revoked_after_poe || b.revoked_after_poe;
  m.earliest_revocation = lo(a.earliest_revocation, b.earliest_revocation);
  m.latest_revocation = hi(a.latest_revocation, b.latest_revocation);
  m.earliest_invalidity = lo(a.earliest_invalidity, b.earliest_invalidity);
  m.invalidity_unreadable = a.invalidity_unreadable || b.invalidity_unreadable;
  m.key_compromise = a.key_compromise || b.key_compromise;
  m.contested = a.contested || b.contested;
  // The later hold and the later good time survive the merge, so summary_outcome compares across
  // both records: a good at 600 from one lifts a hold at 500 from the other.
  m.hold_at = hi(a.hold_at, b.hold_at);
  m.hold_after_poe_at = hi(a.hold_after_poe_at, b.hold_after_poe_at);
  m.good = a.good || b.good;
  m.good_at_or_before_poe = hi(a.good_at_or_before_poe, b.good_at_or_before_poe);
  m.evidence_at = hi(a.evidence_at, b.evidence_at);
  m.inconclusive = a.inconclusive || b.inconclusive;
  m.unverified = a.unverified || b.unverified;
  m.not_covering = a.not_covering || b.not_covering;
  m.unusable = a.unusable || b.unusable;
  m.responder_unknown = a.responder_unknown || b.responder_unknown;
  return m;
}

std::string optional_time_text(std::optional<std::int64_t> t) {
  return t ? fmt::format("Some({})", *t) : std::string("None");
}

}  // namespace dravik_qes_core::trust
