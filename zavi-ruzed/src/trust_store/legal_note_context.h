// The trust that decides whether a stamp may carry the legal note: the built-in Turkish provider roots, the
// roots the user approved, and the time, gathered at one moment.
#pragma once

#include <cstdint>
#include <vector>

#include "trust/chain.h"

namespace dravik_zozo_derez::trust_store {

struct LegalNoteTrust {
  // The built-in Turkish provider roots that parse. The international roots and the program maker's own roots
  // of the built-in set serve verification only: a certificate under them never gets the statutory sentence.
  std::vector<dravik_qes_core::trust::Der> anchors;
  std::vector<dravik_qes_core::trust::Der> extra_roots;  // the user-approved roots of the trusted-roots folder
  std::int64_t now = 0;                                   // Unix seconds; 0 for a clock before 1970
};

// Reads files only, afresh on every call, so a root added or removed counts at once; never fails (no data
// folder gives no extra roots).
LegalNoteTrust legal_note_trust_context();

}  // namespace dravik_zozo_derez::trust_store
