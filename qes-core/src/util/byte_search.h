// Finding a run of bytes in a large buffer (a whole mapped PDF): the same answer as std::string_view::find,
// found by the C library's substring search, which skips ahead on a mismatch instead of stopping at every
// occurrence of the first byte (a "/" occurs in almost every line of a PDF).
#pragma once

#include <cstddef>
#include <string_view>

namespace dravik_qes_core::util {

// The first position at or after `from` where `needle` starts in `hay`, else std::string_view::npos.
std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from = 0);

}  // namespace dravik_qes_core::util
