// The two reader steps: `reader_service` (is the card service usable) and `reader_token` (is a
// reader or USB token attached, with a card in it), both over the run's one ReaderStatus.
#pragma once

#include "engine/outcome.h"
#include "engine/run_checks.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

StepOutcome reader_service_step(const real::ReaderStatus& status);
StepOutcome reader_token_step(const real::ReaderStatus& status);

StepOutcome reader_service_body(StepContext& ctx);
StepOutcome reader_token_body(StepContext& ctx);

}  // namespace dravik_sistem_kontrol::engine
