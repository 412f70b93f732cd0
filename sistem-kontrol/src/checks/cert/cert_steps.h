// The decisions of the two certificate steps: `cert_readable` (does the card hold a certificate
// this version can sign with) and `cert_validity` (is it inside its validity period, and how soon
// does it end).
#pragma once

#include <optional>
#include <vector>

#include "checks/cert/cert_facts.h"
#include "engine/outcome.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::checks::cert {

// The whole `cert_readable` decision over a diagnosis; the timestamp step reads its status too.
engine::StepOutcome sk_cert_step(const std::vector<real::ModuleDiagnosis>& diagnoses);

// The `cert_validity` row at `now`; `api_remedy` is the remedy of the run's `dravik_api` row, if any.
engine::StepOutcome cert_validity_step(const std::vector<real::ModuleDiagnosis>& diagnoses, Instant now,
                                       std::optional<engine::RemedyCode> api_remedy);

}  // namespace dravik_sistem_kontrol::checks::cert
