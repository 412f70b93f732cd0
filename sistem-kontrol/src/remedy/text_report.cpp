// Writing the text report.
#include "remedy/text_report.h"

#include "remedy/remedy_table.h"
#include "report/redact.h"

namespace dravik_sistem_kontrol::remedy {

namespace {

// The switch has no default, which lets compilers warn when a new status lacks a word. The return
// after it covers a value outside the enumerators.
std::string_view status_word(engine::StepStatus s) {
  switch (s) {
    case engine::StepStatus::Pass: return "GEÇTİ";
    case engine::StepStatus::Warn: return "UYARI";
    case engine::StepStatus::Fail: return "BAŞARISIZ";
    case engine::StepStatus::Skipped: return "ATLANDI";
  }
  return "ATLANDI";
}

}  // namespace

// Works from the engine's run and not from CheckRow, so it has to call report_redact itself on the
// platform text, detail and raw text. A new free text added here needs the same call.
std::string system_check_text_report(const engine::CheckRun& run, const ProductPlaces& places) {
  std::string out;
  out += "Dravik Sistem Kontrolü raporu\n";
  out += "Uygulama: ";
  out += run.edition_flag ? "Dravik Zozo Aracı" : "Dravik Vozavavu";
  out += " " + run.app_version + "\n";
  out += "İşletim sistemi: " + report::report_redact(run.platform_text) + "\n";
  out += "Kontrol zamanı: " + run.check_time + "\n";
  out += "Bu rapor yalnız bu bilgisayarda oluşturuldu; otomatik olarak gönderilmedi.\n";
  out += "\n";
  for (const engine::StepOutcome& row : run.rows) {
    // A row starts like "[GEÇTİ] label", followed by indented lines: detail, then code and raw
    // text if present, then the duration.
    out += "[";
    out += status_word(row.status);
    out += "] " + step_label(row.id, places) + "\n";
    out += "  " + report::report_redact(row.detail) + "\n";
    if (row.remedy) {
      out += "  kod: ";
      out += remedy_entry(*row.remedy).code_name;
      out += "\n";
    }
    if (row.raw) out += "  ayrıntı: " + report::report_redact(*row.raw) + "\n";
    out += "  süre: " + std::to_string(row.elapsed_ms) + " ms\n";
    if (row.from_previous_run) out += "  (önceki koşudan: " + *row.from_previous_run + ")\n";
  }
  return out;
}

}  // namespace dravik_sistem_kontrol::remedy
