// Whether content is an Office document that carries macros: Office Open XML packages read through our ZIP
// reader, binary documents through the compound-file reader beside this scan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "verify/compound_file.h"

namespace dravik_qes_core::verify {

inline constexpr std::size_t kMacroMaxParts = 256;

// Found when macros are present; Clean for none or bytes that are neither container; Unknown when the
// container cannot be inspected.
ScanVerdict office_macro_scan(std::string_view bytes);

// The candidate texts of one package part: UTF-16 after a byte order mark; else UTF-8, and with a zero byte
// also UTF-16 in both byte orders.
std::vector<std::u32string> part_candidate_texts(std::string_view part);
// Numeric character references resolved, lower-cased (root locale), then a "contenttype" or "type" attribute
// whose value names a VBA project or a macro-enabled type.
bool part_reveals_macros(std::string_view part);

}  // namespace dravik_qes_core::verify
