// The row constructors and the status words.
#include "engine/outcome.h"

namespace dravik_sistem_kontrol::engine {

namespace {

// Leaves raw, elapsed_ms and from_previous_run at their defaults: a step adds its own raw text,
// and the engine sets the time once the step has ended.
StepOutcome make(CheckItemId id, StepStatus status, std::optional<RemedyCode> remedy, std::string_view text) {
  StepOutcome o;
  o.id = id;
  o.status = status;
  o.detail = std::string(text);
  o.remedy = remedy;
  return o;
}

}  // namespace

std::string_view step_status_json(StepStatus s) {
  switch (s) {
    case StepStatus::Pass: return "pass";
    case StepStatus::Warn: return "warn";
    case StepStatus::Fail: return "fail";
    case StepStatus::Skipped: return "skipped";
  }
  // Reached for a value outside the enum. It agrees with status_failed, which also counts a value
  // above 3 as failed.
  return "skipped";
}

// Pass and skipped rows carry no remedy, while the warn and fail constructors make the caller name
// one.
StepOutcome outcome_pass(CheckItemId id, std::string_view text) { return make(id, StepStatus::Pass, std::nullopt, text); }

StepOutcome outcome_warn(CheckItemId id, RemedyCode remedy, std::string_view text) {
  return make(id, StepStatus::Warn, remedy, text);
}

StepOutcome outcome_fail(CheckItemId id, RemedyCode remedy, std::string_view text) {
  return make(id, StepStatus::Fail, remedy, text);
}

StepOutcome outcome_skipped(CheckItemId id, std::string_view text) {
  return make(id, StepStatus::Skipped, std::nullopt, text);
}

}  // namespace dravik_sistem_kontrol::engine
