/*
 * Maps each reason to a fixed code and to a Turkish sentence, through two switches that keep no
 * state. Neither switch has a default label, so a compiler that warns about unhandled enumerators
 * can point at both when a reason is added.
 */
#include "bulk/scan_unreadable.h"

namespace dravik_zozo_derez::bulk {

std::string_view scan_unreadable_code(ScanUnreadable reason) {
  switch (reason) {
    case ScanUnreadable::NotOpened: return "DOSYA_ACILAMADI";
    case ScanUnreadable::NotAFile: return "DOSYA_DEGIL";
    case ScanUnreadable::TooLarge: return "DOSYA_COK_BUYUK";
    case ScanUnreadable::ScanFailed: return "BELGE_INCELENEMEDI";
    // These two reasons share a code; only the text tells a 0-byte file from a damaged one.
    case ScanUnreadable::NotPdf:
    case ScanUnreadable::Empty: return "PDF_ACILAMADI";
  }
  // Reached only by a value outside the enumerators, which then reads like ScanFailed.
  return "BELGE_INCELENEMEDI";
}

std::string_view scan_unreadable_text(ScanUnreadable reason) {
  switch (reason) {
    case ScanUnreadable::NotOpened:
      return "Dosya açılamadı: silinmiş, taşınmış, başka bir program tarafından kilitlenmiş ya da okuma izni yok.";
    case ScanUnreadable::NotAFile: return "Bu ad artık bir dosyayı değil, bir klasörü ya da özel bir dosyayı gösteriyor.";
    case ScanUnreadable::TooLarge: return "Dosya çok büyük (600 MB üzeri); incelenemedi.";
    case ScanUnreadable::ScanFailed: return "Belge incelenemedi; dosya bozuk olabilir.";
    case ScanUnreadable::NotPdf: return "Dosya PDF olarak açılamadı; bozuk ya da PDF değil.";
    case ScanUnreadable::Empty: return "Dosya boş (0 bayt); imzalanacak bir PDF içeriği yok.";
  }
  return "Belge incelenemedi; dosya bozuk olabilir.";
}

}  // namespace dravik_zozo_derez::bulk
