// Marking the signatures of a report whose trust rests on a root the user added to this computer.
#pragma once

#include <string_view>
#include <vector>

#include "trust/anchors.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

inline constexpr std::string_view kUserRootNote = "Güven, bu bilgisayara sonradan eklenen bir kökten gelir.";

// Decides the source of every anchor in the report, adds the note and lowers the assurance of the
// signatures trusted through a user-added root, then recomputes the report.
void trust_source_note(VerifyReport& report, const std::vector<x509::Der>& user_roots);

}  // namespace dravik_qes_core::verify
