// The facts a scan-mode child tells the bulk scan about one PDF: page count, title and what forbids signing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "verify_child/messages.h"

namespace dravik_zozo_derez::verify_child {

inline constexpr std::size_t kScanTitleMaxChars = 512;

// The title of a PDF text string's raw bytes: UTF-16BE after FE FF (an odd last byte dropped, lone
// surrogates as U+FFFD), else one character per byte; Unicode white space trimmed at both ends; the first
// 512 scalar values. None when nothing is left.
std::optional<std::string> scan_title_text(std::string_view raw);

// The trailer's Info dictionary's Title string, read with the PDF object reader; none when any step fails.
std::optional<std::string> scan_pdf_title(std::string_view pdf);

// Never fails: a document whose page tree does not read gives three nulls; an encryption entry in the raw
// bytes leaves the title and the signing obstacle null.
ScanFacts scan_document(std::string_view pdf);

}  // namespace dravik_zozo_derez::verify_child
