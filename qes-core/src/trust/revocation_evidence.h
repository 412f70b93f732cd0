// What one half of the revocation check (OCSP or CRL) learned about a certificate, the freshness rule both
// halves share, and the reduction of a summary to an outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::trust {

enum class RevocationOutcome : std::uint8_t {
  NotChecked = 0,
  Good = 1,
  RevokedBeforePoe = 2,
  RevokedAfterPoe = 3,
  Unknown = 4,
  OnHold = 5,
};
std::string_view revocation_outcome_name(RevocationOutcome outcome);

struct RevocationEvidence {
  std::uint64_t counted = 0;
  bool revoked_before_poe = false;
  bool revoked_after_poe = false;
  std::optional<std::int64_t> earliest_revocation;
  std::optional<std::int64_t> latest_revocation;
  std::optional<std::int64_t> earliest_invalidity;
  bool invalidity_unreadable = false;
  bool key_compromise = false;
  bool contested = false;
  std::optional<std::int64_t> hold_at;
  std::optional<std::int64_t> hold_after_poe_at;
  bool good = false;
  std::optional<std::int64_t> good_at_or_before_poe;
  std::optional<std::int64_t> evidence_at;
  bool inconclusive = false;
  bool unverified = false;
  bool not_covering = false;
  bool unusable = false;
  bool responder_unknown = false;

  // A revocation at `when`: the before/after flag and both revocation bounds.
  void add_revocation(std::int64_t when, std::int64_t poe);
};

// The first value is taken; a later one replaces it only when larger (smaller for take_min).
void take_max(std::optional<std::int64_t>& slot, std::int64_t value);
void take_min(std::optional<std::int64_t>& slot, std::int64_t value);

// Whether evidence dated `this_update` (valid until `next_update`) speaks for the POE, for a certificate
// valid over [not_before, not_after]. 30 s of clock difference; one day without nextUpdate unless relaxed.
bool covers_poe(std::int64_t this_update, std::optional<std::int64_t> next_update, std::int64_t not_before,
                std::int64_t not_after, std::int64_t poe, bool relaxed);

// Why a summary reduced to its outcome; the rule that decided matters for the hint.
struct SummaryOutcome {
  RevocationOutcome outcome = RevocationOutcome::NotChecked;
  bool by_contest = false;  // Unknown because the material contradicts itself or cannot be trusted
};
SummaryOutcome summary_outcome(const RevocationEvidence& e);

// Flags or-ed, minima and maxima as their names say; the counter is not merged.
RevocationEvidence merge_evidence(const RevocationEvidence& a, const RevocationEvidence& b);

// "None" or "Some(123)", as log lines print an optional time.
std::string optional_time_text(std::optional<std::int64_t> t);

}  // namespace dravik_qes_core::trust
