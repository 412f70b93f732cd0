#include "verify_child/run_failure.h"

#include "logging/log.h"

namespace dravik_zozo_derez::verify_child {

std::string_view verify_child_failure_name(VerifyChildFailure failure) {
  switch (failure) {
    case VerifyChildFailure::Spawn: return "Spawn";
    case VerifyChildFailure::Deadline: return "Deadline";
    case VerifyChildFailure::NoResult: return "NoResult";
    case VerifyChildFailure::Malformed: return "Malformed";
    case VerifyChildFailure::Cancelled: return "Cancelled";
  }
  // Reached only by a value outside the enumeration; with no default in the switch, the compiler
  // can warn about an enumerator that has no case.
  return "NoResult";
}

dravik_qes_core::verify::VerifyReport verify_child_failure_text(VerifyChildFailure failure) {
  namespace logging = dravik_qes_core::logging;
  if (logging::enabled(logging::Level::Warn, "dravik_zozo_derez::verify_child")) {
    logging::emit(logging::Level::Warn, "dravik_zozo_derez::verify_child", "dogrulama cocugu sonuc vermedi",
                  {{"failure", std::string(verify_child_failure_name(failure))}});
  }
  const std::string_view note = failure == VerifyChildFailure::Cancelled ? kVerifyCancelledNote : kVerifyLimitsNote;
  return dravik_qes_core::verify::outcome_unverifiable(std::string(note));
}

}  // namespace dravik_zozo_derez::verify_child
