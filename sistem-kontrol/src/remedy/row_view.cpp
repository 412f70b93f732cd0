// Building page rows.
#include "remedy/row_view.h"

#include "remedy/remedy_table.h"
#include "report/redact.h"

namespace dravik_sistem_kontrol::remedy {

CheckRow check_row_view(const engine::StepOutcome& row, const ProductPlaces& places) {
  CheckRow view;
  if (row.remedy) {
    // The table's texts still hold place marks, so title, body and steps each pass through
    // fill_places before they are stored. The code name is copied as it is.
    const RemedyEntry& entry = remedy_entry(*row.remedy);
    Remedy r;
    r.code = std::string(entry.code_name);
    r.title = fill_places(entry.title, places);
    r.body = fill_places(entry.body, places);
    for (std::string_view step : entry.steps) r.steps.push_back(fill_places(step, places));
    r.link = remedy_help_link(*row.remedy, places);
    view.remedy = std::move(r);
  }
  view.label = step_label(row.id, places);
  // Detail and raw text are redacted while the row is built, so code that reads them from a
  // CheckRow gets the masked form. An absent raw stays absent.
  view.detail = report::report_redact(row.detail);
  if (row.raw) view.raw = report::report_redact(*row.raw);
  view.from_previous_run = row.from_previous_run;
  // Both conditions must hold: a timestamp row that warns, fails or is skipped has no tone.
  if (row.id == engine::CheckItemId::TimestampRevocation && row.status == engine::StepStatus::Pass) {
    view.tone = "info";
  }
  view.id = row.id;
  view.status = row.status;
  view.elapsed_ms = row.elapsed_ms;
  return view;
}

std::vector<CheckRow> check_rows_view(const std::vector<engine::StepOutcome>& rows, const ProductPlaces& places) {
  std::vector<CheckRow> out;
  out.reserve(rows.size());
  for (const engine::StepOutcome& row : rows) out.push_back(check_row_view(row, places));
  return out;
}

}  // namespace dravik_sistem_kontrol::remedy
