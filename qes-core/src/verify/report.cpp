#include "verify/report.h"

#include <algorithm>

namespace dravik_qes_core::verify {

namespace {

std::optional<VerdictTr> worst_verdict(const std::vector<SignatureReport>& signatures) {
  std::optional<VerdictTr> worst;
  for (const SignatureReport& s : signatures) {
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
    if (s.assurance == Assurance::NotPassing) return Assurance::NotPassing;
    if (s.assurance == Assurance::UserAnchor || s.assurance == Assurance::UserAnchorRevocationUnchecked) user_root = true;
    if (s.kind == SignatureKind::Approval) {
      any_approval = true;
      if (s.assurance == Assurance::RevocationUnchecked || s.assurance == Assurance::UserAnchorRevocationUnchecked) {
        approval_unchecked = true;
      }
    }
  }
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

void outcome_refresh(VerifyReport& report) {
  report.assurance = report_assurance(report.signatures);
  report.overall = worst_verdict(report.signatures);
  if (report.overall && report.overall_floor && *report.overall_floor > *report.overall) {
    report.overall = report.overall_floor;
  }
}

}  // namespace dravik_qes_core::verify
