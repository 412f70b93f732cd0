// The check engine: the eleven steps in run order over a check environment,
// with prerequisite skips, timing, re-runs that keep or widen, and the two
// passes after the loop.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "engine/check_run.h"
#include "engine/observations.h"
#include "engine/outcome.h"
#include "engine/step_id.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

inline constexpr std::string_view kPrerequisiteSkipText = "Önceki adım başarısız olduğu için atlandı.";
inline constexpr std::string_view kReaderReconciledText =
    "Kart okuyucu listede görünmüyor ama kart yazılımı kartı gördü; imza atabilirsiniz.";

// What a step body sees: the run's targets and environment, the run so far
// (the working fields of the timestamp step included), the shared observations
// and which steps this call was asked for.
struct StepContext {
  const CheckTargets& targets;
  const real::CheckEnv& env;
  CheckRun& run;
  Observations& seen;
  const std::array<bool, kStepCount>& requested;
};

using StepBody = std::function<StepOutcome(StepContext&)>;

// The bodies of the eleven steps, by step number, and the re-evaluation of
// the timestamp and revocation step after the loop (it probes again and
// answers the row it would build now).
struct StepBodies {
  std::array<StepBody, kStepCount> steps;
  StepBody refresh_timestamp_revocation;
};

// Receives every finished row, and again a row that a pass after the loop
// changed. May be empty.
using RowCallback = std::function<void(const StepOutcome&)>;

// Runs the requested steps (any order, duplicates allowed) over `env`. With a
// previous run, its rows are kept unless the readers or the card changed, in
// which case all eleven steps run afresh. Never fails.
CheckRun run_checks(const CheckTargets& targets, const real::CheckEnv& env, const std::vector<CheckItemId>& ids,
                    std::optional<CheckRun> previous, const RowCallback& on_row, const StepBodies& bodies);

}  // namespace dravik_sistem_kontrol::engine
