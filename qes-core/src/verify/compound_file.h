// The compound-file (OLE2) reader of the macro scan: sector tables, the directory and the few streams that tell
// whether a Word, Excel or PowerPoint binary document carries macros, under fixed limits.
#pragma once

#include <cstdint>
#include <string_view>

#include "pdf/content_scan.h"

namespace dravik_qes_core::verify {

using ScanVerdict = pdf::ScanVerdict;

inline constexpr std::uint64_t kCompoundReadBudget = 67108864;
inline constexpr std::size_t kCompoundMaxCandidates = 16;
inline constexpr std::uint64_t kCompoundMaxDirSectors = 65536;

// The bytes start with the compound-file signature. Found for a VBA storage or a macro sheet or VBA atom;
// Unknown for damage, encryption or a spent limit; Clean otherwise.
ScanVerdict compound_file_macro_scan(std::string_view bytes);

}  // namespace dravik_qes_core::verify
