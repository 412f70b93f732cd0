// The opened document for signing: page geometry from an independent page-tree walk, the view written to the page,
// the changed-document check and the re-check of a document right before it is signed.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"
#include "pades/placement.h"

class QPDF;

namespace dravik_zozo_derez::sign {

inline constexpr std::string_view kPdfOpenFailedText = "PDF açılamadı. Dosya bozuk veya PDF olmayabilir.";
inline constexpr std::string_view kPdfNoPagesText = "PDF içinde sayfa bulunamadı.";
inline constexpr std::string_view kDocumentChangedText =
    "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın.";

struct OpenedPage {
  double wm = 0, hm = 0;    // visible box, before rotation and UserUnit
  std::uint32_t rotate = 0;  // 0, 90, 180 or 270
  double llx = 0, lly = 0;
  double base_width = 0, base_height = 0;  // as displayed: rotated and times UserUnit
  std::uint32_t obj_num = 0;
  std::uint16_t obj_gen = 0;
  bool operator==(const OpenedPage&) const = default;
};

struct DocumentRefusal {
  std::string code;
  std::string message;
  bool operator==(const DocumentRefusal&) const = default;
};

struct OpenPdfView {
  std::string path;
  std::string bytes_base64;
  std::vector<OpenedPage> pages;
  std::optional<DocumentRefusal> signing_blocked;
};

// Every page in page order, or one of the two Turkish refusals: the reader's
// page list must equal an independent walk of the page tree (visit budget,
// depth 256, indirect kids only, Count checked, Count required at the root),
// a linearized file must agree with its page tree, and every page's boxes and
// rotation must be in range.
std::expected<std::vector<OpenedPage>, std::string> pdf_page_tree(std::string_view bytes);
// The same over a document the object reader already loaded from these bytes. Listing the pages may repair
// that document's page tree in memory, so callers run it after their other reads of the document.
std::expected<std::vector<OpenedPage>, std::string> pdf_page_tree_of(QPDF& loaded, std::string_view bytes);

// The keys in order; a float that is not finite is written as null;
// signing_blocked is left out when absent.
dravik_qes_core::json::Value opened_page_json(const OpenedPage& page);
dravik_qes_core::json::Value open_pdf_view_json(const OpenPdfView& view);

// None when no digest is expected or the SHA-256 of the bytes equals it (white
// space around it trimmed, letter case ignored); else the changed-document text.
std::optional<std::string> document_changed_check(std::string_view bytes, const std::optional<std::string>& expected);

// The scan record of a path (digest of the bytes scanned, signable flag), or
// none. Reads the process-wide BulkScanRegistry.
std::optional<std::pair<std::array<std::uint8_t, 32>, bool>> opened_document_digest(std::string_view path);
// True only for a recorded, signable path whose recorded digest is the SHA-256 of `bytes`.
bool matches_opened_document(std::string_view path, std::string_view bytes);

// The certification, attachment and encryption refusals, then BOZUK_PDF with
// the page tree's text, then PAGE_GEOMETRY_MISMATCH when the placement's page
// is missing or its geometry differs (more than 0.000001, or rotate mod 360).
std::optional<DocumentRefusal> pdf_rejection_message(std::string_view bytes,
                                                     const dravik_qes_core::pades::PlacementInput& placement);

}  // namespace dravik_zozo_derez::sign
