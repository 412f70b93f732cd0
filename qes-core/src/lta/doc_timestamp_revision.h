// The document-timestamp revision: an invisible signature field whose /Contents is an RFC 3161 token over the
// whole file as it stands, obtained and checked through a requester.
#pragma once

#include <expected>
#include <string>

#include "pades/error.h"
#include "pades/tsa_requester.h"

namespace dravik_qes_core::lta {

// Appends the revision to `pdf` in place. On failure `pdf` is cut back to its bytes as they were, so a caller can
// still hand out the file without it (the one exception: `cms_embed` refusing a window it was checked to accept,
// after which `pdf` is left empty).
std::expected<void, pades::PadesError> append_document_timestamp(std::string& pdf, pades::TsaRequester& requester);

}  // namespace dravik_qes_core::lta
