// Whether a PDF carries embedded files or active content, decided from its structure with a raw-byte fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdf/lexer.h"  // pdf_name_unescape, which the scans use

class QPDF;

namespace dravik_qes_core::pdf {

enum class ScanVerdict : std::uint8_t { Found = 0, Clean = 1, Unknown = 2 };

struct ActiveContentScan {
  bool pdfa3 = false;
  ScanVerdict embedded = ScanVerdict::Unknown;
};

// Input longer than this is not scanned.
inline constexpr std::size_t kActiveScanMaxInput = 268435456;

ActiveContentScan pdf_active_content_scan(std::string_view bytes);
// The same over a document already loaded from these bytes.
ActiveContentScan pdf_active_content_scan(QPDF& doc, std::string_view bytes);

// The first name token that matches a marker (or carries a "#" escape); the position after it.
std::optional<std::size_t> pdf_token_scan(std::string_view bytes, std::span<const std::string_view> markers);

// Clean when every referenced object was loaded, or when the raw bytes show no
// object header of a missing object and no object stream among the skipped objects.
ScanVerdict pdf_objstm_scan(QPDF& doc, std::string_view bytes);

}  // namespace dravik_qes_core::pdf
