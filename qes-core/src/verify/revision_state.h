// What follows each PDF signature: nothing, a covering signature, validation data only, or other changes.
// Later revisions are compared object by object with the signed revision, as the PDF reader sees them.
#pragma once

#include <string_view>
#include <vector>

#include "verify/pdf_signatures.h"

namespace dravik_qes_core::verify {

void assign_revision_states(std::vector<PdfSignatureEntry>& entries, std::string_view file);

// Whether the revisions in [signed_end, later_end) change nothing but validation data (the store and what
// only it references, the catalog's /DSS and /Extensions, the information dictionary, the metadata stream)
// and, with `allow_timestamp_field`, one new document timestamp's own field.
bool only_validation_changes(std::string_view file, std::uint64_t signed_end, std::uint64_t later_end,
                             bool allow_timestamp_field);

}  // namespace dravik_qes_core::verify
