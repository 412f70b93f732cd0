/*
 * Maps each refusal to two fixed strings: a Turkish message for the person signing and a short
 * code for the signing flow. Both functions are plain switches over the same enumerators, so a new
 * refusal needs a case in each. The returned views point at constants with static storage and stay
 * valid for the whole run.
 */
#include "pades/docmdp_refusal.h"

namespace dravik_qes_core::pades {

std::string_view docmdp_refusal_text(DocMdpRefusal refusal) {
  switch (refusal) {
    case DocMdpRefusal::Certified:
      return "Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse doğrulama "
             "araçları o imzayı geçersiz gösterir. Belge imzalanmadı.";
    case DocMdpRefusal::Unreadable:
      return "Belgenin değişiklik izinleri okunamadı. Önceki imzaları korumak için belge imzalanmadı.";
    case DocMdpRefusal::EmbeddedFiles:
      return "Bu PDF gömülü dosya ekleri içeriyor (PDF/A-3 türü). Ekler imza görüntüsünde görünmez. "
             "Lütfen ek içermeyen bir PDF kullanın; belge imzalanmadı.";
    case DocMdpRefusal::EmbeddedFilesUnreadable:
      return "Belgenin dosya eki yapısı okunamadı. Görünmeyen içeriğin imzalanmaması için belge imzalanmadı.";
    case DocMdpRefusal::Encrypted:
      return "Bu PDF şifrelenmiş (açılış parolası veya kullanım kısıtlamasıyla korunuyor olabilir). Lütfen "
             "şifrelenmemiş bir sürümünü seçin ya da belgeyi size gönderen kişiden isteyin; belge imzalanmadı.";
    case DocMdpRefusal::AmbiguousStructure:
      return std::string_view(kAmbiguousStructureText);
  }
  // Reached only by a value outside the enumerators, such as 255 cast to the type; the result is
  // then empty.
  return "";
}

std::string_view docmdp_refusal_code(DocMdpRefusal refusal) {
  // The codes mix Turkish and English words, so they have to be compared as whole strings, not
  // derived from the enumerator names.
  switch (refusal) {
    case DocMdpRefusal::Certified: return "BELGE_SERTIFIKALI";
    case DocMdpRefusal::Unreadable: return "BELGE_IZINLERI_OKUNAMADI";
    case DocMdpRefusal::EmbeddedFiles: return "PDF_EMBEDDED_FILES_REJECTED";
    case DocMdpRefusal::EmbeddedFilesUnreadable: return "PDF_EMBEDDED_FILES_UNREADABLE";
    case DocMdpRefusal::Encrypted: return "PDF_ENCRYPTED_REJECTED";
    case DocMdpRefusal::AmbiguousStructure: return "PDF_YAPISI_BELIRSIZ";
  }
  return "";
}

}  // namespace dravik_qes_core::pades
