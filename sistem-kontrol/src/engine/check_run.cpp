// Keeping the rows of a run sorted by step.
#include "engine/check_run.h"

#include <algorithm>

namespace dravik_sistem_kontrol::engine {

// Only an append needs sorting; a replaced row has the same id and so keeps its place.
void upsert_row(CheckRun& run, StepOutcome row) {
  for (StepOutcome& existing : run.rows) {
    if (existing.id == row.id) {
      existing = std::move(row);
      return;
    }
  }
  run.rows.push_back(std::move(row));
  std::stable_sort(run.rows.begin(), run.rows.end(),
                   [](const StepOutcome& a, const StepOutcome& b) { return a.id < b.id; });
}

// The pointer aims into `run.rows`, so a later `upsert_row` may move or overwrite what it shows.
const StepOutcome* find_row(const CheckRun& run, CheckItemId id) {
  for (const StepOutcome& row : run.rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace dravik_sistem_kontrol::engine
