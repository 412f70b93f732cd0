/*
 * Derives the report-wide values from the per-signature ones: the overall assurance, the worst
 * verdict and the flags that travel beside the report. A report is built once through outcome_new,
 * and outcome_refresh must run again after its signatures or floor change, because the derived
 * fields are stored and do not follow by themselves.
 */
#include "verify/report.h"

#include <algorithm>

namespace dravik_qes_core::verify {

namespace {

std::optional<VerdictTr> worst_verdict(const std::vector<SignatureReport>& signatures) {
  std::optional<VerdictTr> worst;
  for (const SignatureReport& s : signatures) {
    // The comparison relies on VerdictTr being ordered from best to worst.
    if (!worst || s.verdict > *worst) worst = s.verdict;
  }
  return worst;
}

}  // namespace

Assurance report_assurance(const std::vector<SignatureReport>& signatures) {
  if (signatures.empty()) return Assurance::NotPassing;
  bool user_root = false;
  bool any_approval = false;
  bool approval_unchecked = false;
  for (const SignatureReport& s : signatures) {
    // A single signature that does not pass decides the result, whatever the others reached.
    if (s.assurance == Assurance::NotPassing) return Assurance::NotPassing;
    if (s.assurance == Assurance::UserAnchor || s.assurance == Assurance::UserAnchorRevocationUnchecked) user_root = true;
    // A user anchor counts for both kinds of signature, but unchecked revocation counts for
    // approvals alone: a Full approval beside a document timestamp with RevocationUnchecked still
    // gives Full.
    if (s.kind == SignatureKind::Approval) {
      any_approval = true;
      if (s.assurance == Assurance::RevocationUnchecked || s.assurance == Assurance::UserAnchorRevocationUnchecked) {
        approval_unchecked = true;
      }
    }
  }
  // With document timestamps alone, no approval had its revocation checked, so the list cannot
  // reach Full.
  const bool revocation = !any_approval || approval_unchecked;
  if (user_root && revocation) return Assurance::UserAnchorRevocationUnchecked;
  if (user_root) return Assurance::UserAnchor;
  if (revocation) return Assurance::RevocationUnchecked;
  return Assurance::Full;
}

VerifyReport outcome_new(std::vector<SignatureReport> signatures, std::optional<std::string> note,
                         std::uint64_t signature_count) {
  VerifyReport report;
  report.signature_count = signature_count;
  report.signatures = std::move(signatures);
  report.note = std::move(note);
  report.assurance = report_assurance(report.signatures);
  report.overall = worst_verdict(report.signatures);
  return report;
}

VerifyReport outcome_from_note(std::string note) { return outcome_new({}, std::move(note), 0); }

VerifyReport outcome_unverifiable(std::string note) {
  VerifyReport report = outcome_new({}, std::move(note), 0);
  report.unverifiable = true;
  return report;
}

void outcome_refresh(VerifyReport& report) {
  report.assurance = report_assurance(report.signatures);
  report.overall = worst_verdict(report.signatures);
  // The floor can worsen the verdict but not improve it: a Dogrulanamadi floor turns Gecerli into
  // Dogrulanamadi and leaves Gecersiz alone. Without signatures there is no overall verdict, and
  // the floor does not create one.
  if (report.overall && report.overall_floor && *report.overall_floor > *report.overall) {
    report.overall = report.overall_floor;
  }
}

ProcessState signature_summaries(const VerifyReport& report) {
  ProcessState state;
  state.overall_floor = report.overall_floor;
  state.signatures.reserve(report.signatures.size());
  for (const SignatureReport& s : report.signatures) {
    // One state is added per signature in report order, so the two lists match by index. A missing
    // timestamp gives timestamp_poe false.
    state.signatures.push_back(SignatureState{
        .online_eligible = s.online_eligible,
        .ca_online_eligible = s.ca_online_eligible,
        .tsa_online_eligible = s.tsa_online_eligible,
        .qualified = s.qualified,
        .timestamp_poe = s.timestamp && s.timestamp->tsa_revocation_confirmed,
    });
  }
  return state;
}

std::optional<VerdictTr> top_level_worst_verdict(const std::vector<SignatureReport>& signatures) {
  std::optional<VerdictTr> worst;
  for (const SignatureReport& s : signatures) {
    if (s.parent_index) continue;
    if (!worst || s.verdict > *worst) worst = s.verdict;
  }
  return worst;
}

bool outcome_all_passed(const std::vector<const VerifyReport*>& reports) {
  bool any_child = false;
  for (const VerifyReport* r : reports) {
    // A floor fails the check even when that report holds no child signature.
    if (r->overall_floor) return false;
    for (const SignatureReport& s : r->signatures) {
      if (!s.parent_index) continue;
      any_child = true;
      if (s.verdict != VerdictTr::Gecerli) return false;
    }
  }
  // With no child signature at all the answer is false, so an empty list does not count as passed.
  return any_child;
}

VerdictTr verdict_of(Indication indication) {
  switch (indication) {
    case Indication::TotalPassed: return VerdictTr::Gecerli;
    case Indication::Indeterminate: return VerdictTr::Dogrulanamadi;
    case Indication::TotalFailed: return VerdictTr::Gecersiz;
  }
  // Reached when the value is none of the enumerators, for example after a cast from a number; it
  // then counts as not verifiable.
  return VerdictTr::Dogrulanamadi;
}

}  // namespace dravik_qes_core::verify
