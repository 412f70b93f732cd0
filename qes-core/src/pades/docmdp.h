// Whether a document may be signed: certification and field locks, embedded files, encryption.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "incremental/document.h"

#include "pades/docmdp_refusal.h"

namespace dravik_qes_core::pades {

// Nothing when the document may be signed; a refusal otherwise. A file the
// reader cannot parse gives no refusal (the caller's own parse reports it),
// except one the reader refuses for its password, which is encrypted.
std::optional<DocMdpRefusal> read_docmdp(std::string_view bytes);

// The same with the reader's load of these bytes already done: the loaded document, or the reader's failure
// (a password failure means encrypted; any other leaves the raw scan for /Encrypt to decide).
std::optional<DocMdpRefusal> read_docmdp(const std::expected<std::shared_ptr<QPDF>, incremental::ParseFailure>& loaded,
                                         std::string_view bytes);

// A lexical scan of the raw bytes for an /Encrypt entry (however its name is escaped).
bool scan_encrypt_docmdp(std::string_view bytes);

}  // namespace dravik_qes_core::pades
