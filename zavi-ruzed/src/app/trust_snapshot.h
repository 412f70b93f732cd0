// The trust material gathered at one moment before certificates are judged: built-in anchors, approved extra roots, the time.
#pragma once

#include <cstdint>
#include <vector>

#include "trust/chain.h"

namespace dravik_zozo_derez::app {

struct TrustSnapshot {
  std::vector<dravik_qes_core::trust::Der> anchors;      // the built-in anchors that parse
  std::vector<dravik_qes_core::trust::Der> extra_roots;  // the user-approved roots of the trusted-roots folder
  std::int64_t now = 0;                                   // Unix seconds; 0 for a clock before 1970
};

// Reads files only; never fails (no data folder gives no extra roots).
TrustSnapshot trust_snapshot();

}  // namespace dravik_zozo_derez::app
