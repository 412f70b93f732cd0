// The two certificate steps as engine bodies: `cert_readable` (with the timestamp step's hook) and
// `cert_validity` (at the environment's clock, with the run's `dravik_api` remedy).
#pragma once

#include "engine/outcome.h"
#include "engine/run_checks.h"

namespace dravik_sistem_kontrol::engine {

StepOutcome cert_readable_body(StepContext& ctx);
StepOutcome cert_validity_body(StepContext& ctx);

}  // namespace dravik_sistem_kontrol::engine
