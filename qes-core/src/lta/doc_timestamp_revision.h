// The document-timestamp revision: an invisible signature field whose /Contents is an RFC 3161 token over the
// whole file as it stands, obtained and checked through a requester.
#pragma once

#include <expected>
#include <string>

#include "lta/growing_document.h"
#include "lta/prefix_digests.h"
#include "pades/error.h"
#include "pades/tsa_requester.h"

namespace dravik_qes_core::lta {

// Appends the revision to `document` in place. On failure the document is left as it was, so a caller can still
// hand out the file without it. `digests`, when given, holds states over the document's first bytes: the digests
// of the document and of the timestamp's range go on from them, and on success they are carried to the new end
// (with a state where the timestamp's range leaves off for its window).
std::expected<void, pades::PadesError> append_document_timestamp(GrowingDocument& document,
                                                                 pades::TsaRequester& requester,
                                                                 PrefixDigests* digests = nullptr);
// The same over a file held in a string.
std::expected<void, pades::PadesError> append_document_timestamp(std::string& pdf, pades::TsaRequester& requester);

}  // namespace dravik_qes_core::lta
