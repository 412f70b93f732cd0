// Reading the last completed run out of the shared state.
#include "run/state.h"

namespace dravik_sistem_kontrol::run {

std::shared_ptr<const CheckRun> last_run_snapshot(SystemCheckState& state) {
  std::lock_guard lock(state.mutex);
  return state.last_run;
}

std::optional<std::string> last_run_report_text(SystemCheckState& state) {
  std::shared_ptr<const CheckRun> run = last_run_snapshot(state);
  if (!run) return std::nullopt;
  // Rendering a run belongs to the text report, which arrives with the check
  // engine; until then no run can be recorded, so this point is not reached.
  return std::nullopt;
}

}  // namespace dravik_sistem_kontrol::run
