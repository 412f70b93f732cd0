/*
 * Turns one file's verification report into a row of the bulk list. The row's verdict code comes
 * from the first source that applies: the eyp verdict, the absence of signatures, the overall
 * verdict, then the worst single signature. The full report travels along inside the row.
 */
#include "commands/verify/bulk_entry_new.h"

#include <algorithm>
#include <string_view>

namespace dravik_zozo_derez::commands::verify {

namespace v = dravik_qes_core::verify;

namespace {

// Any value without a case of its own ends as GECERSIZ, so an unexpected verdict never reads as
// valid.
std::string_view code_of(v::VerdictTr verdict) {
  switch (verdict) {
    case v::VerdictTr::Gecerli: return "GECERLI";
    case v::VerdictTr::Dogrulanamadi: return "DOGRULANAMADI";
    case v::VerdictTr::Gecersiz: break;
  }
  return "GECERSIZ";
}

std::string_view code_of(v::SimpleVerdict verdict) {
  switch (verdict) {
    case v::SimpleVerdict::Valid: return "GECERLI";
    case v::SimpleVerdict::Indeterminate: return "DOGRULANAMADI";
    case v::SimpleVerdict::Invalid: break;
  }
  return "GECERSIZ";
}

std::string_view row_verdict(const v::VerifyReport& report, std::optional<v::SimpleVerdict> eyp_verdict) {
  if (eyp_verdict) return code_of(*eyp_verdict);
  // Must precede the maximum below, which is undefined for an empty range.
  if (report.signatures.empty()) return report.unverifiable ? "DOGRULANAMADI" : "YOK";
  if (report.overall) return code_of(*report.overall);
  // VerdictTr is ordered from valid to invalid, so the worst is the largest.
  const auto worst = std::ranges::max(report.signatures, {}, &v::SignatureReport::verdict).verdict;
  return code_of(worst);
}

}  // namespace

v::BulkVerifyEntry bulk_verify_entry_new(std::string file_name, v::VerifyReport report,
                                         std::optional<v::SimpleVerdict> eyp_verdict) {
  v::BulkVerifyEntry row;
  row.file_name = std::move(file_name);
  row.verdict = std::string(row_verdict(report, eyp_verdict));
  if (report.note) {
    row.note = report.note;
  } else if (report.signatures.size() == 1) {
    // With several signatures, one signature's note could be mistaken for the whole file's, so
    // none is taken.
    row.note = report.signatures.front().note;
  }
  row.signature_count = report.signature_count;
  row.assurance = report.assurance;
  // Moved last, because the lines above still read from report.
  row.report = std::move(report);
  return row;
}

}  // namespace dravik_zozo_derez::commands::verify
