// Cleaning of the fixed-width, blank-padded text fields of PKCS#11 structures.
#pragma once

#include <cstddef>
#include <string>

namespace dravik_qes_core::pkcs11 {

// Lossy UTF-8 decoding, control characters (U+0000..U+001F, U+007F..U+009F)
// removed, white space trimmed, at most 64 characters, trailing white space
// trimmed again.
std::string clean_token_text(const unsigned char* bytes, std::size_t length);

}  // namespace dravik_qes_core::pkcs11
