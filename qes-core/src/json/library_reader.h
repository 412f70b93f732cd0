// The strict reader built on the JSON library's own parser: slower, but its
// refusals carry the library's wording and position ("... at line L, column C").
#pragma once

#include <expected>
#include <string_view>

#include "json/strict.h"

namespace dravik_qes_core::json {

// parse_strict without the fast path: same refusals, every one described.
std::expected<Value, ParseError> parse_with_library(std::string_view text);

}  // namespace dravik_qes_core::json
