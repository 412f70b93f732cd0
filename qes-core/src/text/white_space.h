// Unicode white space (the White_Space property) and trimming it from UTF-8 text.
#pragma once

#include <string_view>

namespace dravik_qes_core::text {

bool is_white_space(char32_t c);

// `utf8` without leading and trailing white space; ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace dravik_qes_core::text
