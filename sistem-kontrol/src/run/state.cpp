// Reading the last completed run out of the shared state.
#include "run/state.h"

#include "remedy/text_report.h"

namespace dravik_sistem_kontrol::run {

std::shared_ptr<const CheckRun> last_run_snapshot(SystemCheckState& state) {
  std::lock_guard lock(state.mutex);
  return state.last_run;
}

std::optional<std::string> last_run_report_text(SystemCheckState& state) {
  std::shared_ptr<const CheckRun> run = last_run_snapshot(state);
  if (!run) return std::nullopt;
  return remedy::system_check_text_report(*run, state.places);
}

}  // namespace dravik_sistem_kontrol::run
