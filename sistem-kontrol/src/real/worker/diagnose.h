// The card-software diagnosis through the token worker: every installed module tried in a listing
// child of its own, one after the other, answered as one ModuleDiagnosis per module.
#pragma once

#include <vector>

#include "real/check_env.h"
#include "worker/token_request.h"

namespace dravik_sistem_kontrol::real::worker {

inline constexpr const char* kLogTarget = "dravik_sistem_kontrol::real::worker";

// The worker's record of one module at the boundary: the route's vendor (none is the approved,
// manually chosen module), and the listing child's outcome as a ModuleListing.
ModuleDiagnosis module_diagnosis_of(dravik_qes_core::worker::ModuleListing listing);

// Sends the diagnosis request and blocks until the worker answers. A worker that is gone, or drops
// the request, gives an empty list and one warning. Call only where blocking is allowed.
std::vector<ModuleDiagnosis> diagnose_modules(const dravik_qes_core::worker::TokenSender& sender);

}  // namespace dravik_sistem_kontrol::real::worker
