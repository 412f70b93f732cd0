/*
 * Connects the two certificate checks to the engine: both judge the diagnoses kept in the step
 * context, and the validity check also borrows a remedy from the service row already stored in the
 * run.
 */
#include "engine/cert_bodies.h"

#include "checks/cert/cert_steps.h"
#include "engine/timestamp_step.h"

namespace dravik_sistem_kontrol::engine {

StepOutcome cert_readable_body(StepContext& ctx) {
  const auto& diagnoses = ctx.seen.diagnoses();
  StepOutcome row = checks::cert::sk_cert_step(diagnoses);
  timestamp_cert_hook(ctx.run, row, diagnoses);
  return row;
}

StepOutcome cert_validity_body(StepContext& ctx) {
  const auto& diagnoses = ctx.seen.diagnoses();
  // Without a stored `DravikApi` row, no remedy is passed on.
  const StepOutcome* api = find_row(ctx.run, CheckItemId::DravikApi);
  return checks::cert::cert_validity_step(diagnoses, std::chrono::floor<std::chrono::microseconds>(ctx.env.clock().now_utc()),
                                          api != nullptr ? api->remedy : std::nullopt);
}

}  // namespace dravik_sistem_kontrol::engine
