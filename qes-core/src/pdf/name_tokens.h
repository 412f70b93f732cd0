// Where a name first occurs in raw PDF bytes, however it is escaped.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace dravik_qes_core::pdf {

// The offset of the "/" of the first name token in `bytes` whose text, "#hh" escapes decoded, is one of `names`
// (given without "/"), else std::string_view::npos. A byte scan, not the lexer: a name inside a string or stream
// data counts too, so that nothing a reader could take for that name is missed. Token ends follow the lexer's
// character classes.
std::size_t first_name_token(std::string_view bytes, std::initializer_list<std::string_view> names);

}  // namespace dravik_qes_core::pdf
