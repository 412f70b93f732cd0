// Quoting of texts in the Debug forms of error values and records.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::pkcs11 {

// The text in double quotes with the usual escapes: \" \\ \n \r \t, other
// control characters as \u{hex}. Invalid UTF-8 bytes become U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace dravik_qes_core::pkcs11
