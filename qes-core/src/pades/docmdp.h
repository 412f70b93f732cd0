// Whether a document may be signed: certification and field locks, embedded files, encryption.
#pragma once

#include <optional>
#include <string_view>

#include "pades/docmdp_refusal.h"

namespace dravik_qes_core::pades {

// Nothing when the document may be signed; a refusal otherwise. A file the
// reader cannot parse gives no refusal (the caller's own parse reports it),
// except one the reader refuses for its password, which is encrypted.
std::optional<DocMdpRefusal> read_docmdp(std::string_view bytes);

// A lexical scan of the raw bytes for an /Encrypt entry (however its name is escaped).
bool scan_encrypt_docmdp(std::string_view bytes);

}  // namespace dravik_qes_core::pades
