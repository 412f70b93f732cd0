// UTF-16 byte strings into scalar values, for text that documents store as UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::util {

// Decodes UTF-16 code units of the given byte order. A surrogate without its partner becomes U+FFFD; a last
// odd byte is not a unit and is ignored.
std::u32string utf16_decode_lossy(std::string_view bytes, bool little_endian);

}  // namespace dravik_qes_core::util
