// What a verify-mode child computes from its inputs: the verifier chosen by looking at the document (e-Yazışma
// package, UDF document, e-Defter package, anything else), the report with its per-signature state and the
// one view that belongs to the kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "verify/bulk_entry.h"
#include "verify/edefter.h"
#include "verify_child/wire_verified.h"
#include "x509/cert_readers.h"

namespace dravik_zozo_derez::verify_child {

// One row per verified e-Defter part, in package order, without an e-Yazışma verdict.
std::vector<dravik_qes_core::verify::BulkVerifyEntry> edefter_rows(std::vector<dravik_qes_core::verify::EdefterPart> parts);

// Never fails: a verifier's failure becomes a report without signatures whose note is the failure's text.
WireVerified verify_child_document(std::string_view document, std::optional<std::string_view> original,
                                   const std::vector<dravik_qes_core::x509::Der>& extra_roots, std::int64_t now);

}  // namespace dravik_zozo_derez::verify_child
