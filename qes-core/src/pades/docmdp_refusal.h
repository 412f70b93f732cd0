// DocMdpRefusal: why a document may not be signed (certified, unreadable permissions, attachments, encryption, a structure readers read otherwise).
#pragma once

#include <cstdint>
#include <string_view>

namespace dravik_qes_core::pades {

enum class DocMdpRefusal : std::uint8_t {
  Certified = 0,
  Unreadable = 1,
  EmbeddedFiles = 2,
  EmbeddedFilesUnreadable = 3,
  Encrypted = 4,
  // Readers may read the file otherwise than the signer's reading: a repaired cross-reference table or
  // trailer, a key named twice, a byte only some readers take for white space, and the like.
  AmbiguousStructure = 5,
};

// The byte that stands for "no refusal" where a single byte is passed.
inline constexpr std::uint8_t kNoRefusalByte = 255;

// The text of AmbiguousStructure, the same on opening and on signing.
inline constexpr std::string_view kAmbiguousStructureText =
    "Bu PDF'in yapısı bozuk ya da belirsiz: farklı PDF okuyucuları belgeyi farklı gösterebilir, bu yüzden "
    "imzaladığınız içerik alıcının gördüğüyle aynı olmayabilir. Belge imzalanmadı ve değiştirilmedi. Belgeyi bir "
    "PDF programında açıp yeniden kaydedin (ya da PDF olarak yazdırın); yeni dosyayı imzalayın.";

// The Turkish text shown for the refusal.
std::string_view docmdp_refusal_text(DocMdpRefusal refusal);
// The signing flow's code for the refusal ("BELGE_SERTIFIKALI", ...).
std::string_view docmdp_refusal_code(DocMdpRefusal refusal);

}  // namespace dravik_qes_core::pades
