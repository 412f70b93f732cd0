// Finding ASCII words in untrusted bytes without regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <string_view>

namespace dravik_qes_core::verify::udf {

// Position of `word` (given in upper case) in `text`, ASCII letters compared case-blind; npos when absent.
std::size_t find_ascii_caseless(std::string_view text, std::string_view word, std::size_t from = 0);

}  // namespace dravik_qes_core::verify::udf
