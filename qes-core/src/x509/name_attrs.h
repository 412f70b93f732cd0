// Exact-identifier tests over certificate extensions and name attributes, used as first-match search tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/x509.h>

namespace dravik_qes_core::x509 {

// The extension itself when its identifier, written as dotted decimal, is byte
// for byte `wanted` (no trimming or other normalisation); else null.
const X509_EXTENSION* extension_by_oid(std::string_view wanted, const X509_EXTENSION* ext);

// The text of an organizationName (2.5.4.10) attribute held as a valid
// UTF8String or as a PrintableString of its allowed characters; none for any
// other attribute type or string type.
std::optional<std::string> organization_name_text(const X509_NAME_ENTRY* entry);

}  // namespace dravik_qes_core::x509
