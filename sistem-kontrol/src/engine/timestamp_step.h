// The `timestamp_revocation` step: can the user's timestamp server and the certificate
// authorities' revocation servers be reached (connection attempts only). Its revocation half waits
// for the certificate step when that belongs to the same call; the engine then refreshes the row.
#pragma once

#include "engine/check_run.h"
#include "engine/outcome.h"
#include "engine/run_checks.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

inline constexpr std::string_view kDravikTsaName = "Dravik zaman damgası hizmeti";

// The row of a probe record: status, remedy, detail and raw text; no elapsed time.
StepOutcome summarize_timestamp_revocation(const real::RevocationProbe& probe);

// The timestamp half alone, written into `probe` (tsa_failure, tsa_not_probed).
void probe_timestamp_target(const CheckTargets& targets, const CheckRun& run, const real::NetEnv& net,
                            real::RevocationProbe& probe);

StepOutcome timestamp_revocation_body(StepContext& ctx);

// Inside `cert_readable`, after its row is built: keeps the certificates' revocation hosts for the
// refresh when the row passed or warned, none otherwise.
void timestamp_cert_hook(CheckRun& run, const StepOutcome& cert_row,
                         const std::vector<real::ModuleDiagnosis>& diagnoses);

// After the step loop: probes the revocation servers again over the kept hosts, keeping the earlier
// timestamp result, and answers the row it builds now.
StepOutcome timestamp_revocation_refresh(StepContext& ctx);

}  // namespace dravik_sistem_kontrol::engine
