// Why a bulk list row could not be read, as the row tells the page: a code and the Turkish text shown with
// the "Okunamıyor" badge.
#pragma once

#include <string_view>

namespace dravik_zozo_derez::bulk {

enum class ScanUnreadable {
  NotOpened,    // missing, moved, locked or not permitted
  NotAFile,     // a folder, a pipe or a device took the listed name
  TooLarge,     // larger than the document the scan child accepts
  ScanFailed,   // the scan child ended without an answer (damage it could not get through, a time or memory limit)
  NotPdf,       // the scan child could not open it as a PDF
  Empty,        // 0 bytes: no PDF to open, said as the verification and the viewer say it
};

std::string_view scan_unreadable_code(ScanUnreadable reason);
std::string_view scan_unreadable_text(ScanUnreadable reason);

}  // namespace dravik_zozo_derez::bulk
