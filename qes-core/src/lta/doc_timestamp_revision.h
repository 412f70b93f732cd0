// The document-timestamp revision: an invisible signature field whose /Contents is an RFC 3161 token over the
// whole file as it stands, obtained and checked through a requester.
#pragma once

#include <expected>
#include <string>

#include "lta/growing_document.h"
#include "pades/error.h"
#include "pades/tsa_requester.h"

namespace dravik_qes_core::lta {

// Appends the revision to `document` in place. On failure the document is left as it was, so a caller can still
// hand out the file without it.
std::expected<void, pades::PadesError> append_document_timestamp(GrowingDocument& document,
                                                                 pades::TsaRequester& requester);
// The same over a file held in a string.
std::expected<void, pades::PadesError> append_document_timestamp(std::string& pdf, pades::TsaRequester& requester);

}  // namespace dravik_qes_core::lta
