// Unicode lower-casing under ICU's root locale: the same result on every machine, whatever language the
// user runs (a Turkish locale would turn "I" into a dotless "ı" and break ASCII comparisons).
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::text {

// Invalid UTF-8 sequences become U+FFFD first.
std::string lower_root(std::string_view utf8);

}  // namespace dravik_qes_core::text
