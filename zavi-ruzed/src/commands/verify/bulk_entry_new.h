// Turns one verification result into a folder row (or an e-Defter part row) with its short verdict code.
#pragma once

#include <optional>
#include <string>

#include "verify/bulk_entry.h"
#include "verify/report.h"

namespace dravik_zozo_derez::commands::verify {

// The row for `file_name`: the e-Yazışma package verdict decides when given, else the report's overall
// verdict, else its worst signature verdict; a report without signatures gives "DOGRULANAMADI" when it is
// marked unverifiable and "YOK" otherwise. The note is the report's, or its only signature's. No fingerprint.
dravik_qes_core::verify::BulkVerifyEntry bulk_verify_entry_new(
    std::string file_name, dravik_qes_core::verify::VerifyReport report,
    std::optional<dravik_qes_core::verify::SimpleVerdict> eyp_verdict = std::nullopt);

}  // namespace dravik_zozo_derez::commands::verify
