// The Turkish texts of the report's warnings and the display names of the sniffed file kinds.
#include <fmt/format.h>

#include "trust/qc_limit.h"
#include "verify/file_kind.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

namespace {

// The visitor built from this has no generic lambda, so a new alternative in VerifyWarning fails
// to compile until a text is written for it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// These names are meant for the Turkish sentences; the JSON field "sniffed" is written with
// enum_name instead, so a change of wording here leaves that field as it is.
std::string_view file_kind_display_name(FileKind kind) {
  switch (kind) {
    case FileKind::Pdf: return "PDF";
    case FileKind::Jpeg: return "JPEG görüntü";
    case FileKind::Gif: return "GIF görüntü";
    case FileKind::Png: return "PNG görüntü";
    case FileKind::Ole: return "eski biçim Office belgesi";
    case FileKind::Ooxml: return "Office Open XML belgesi";
    case FileKind::Zip: return "ZIP arşivi";
    case FileKind::Executable: return "çalıştırılabilir program";
    case FileKind::Xml: return "XML";
    case FileKind::Text: return "düz metin";
    case FileKind::Unknown: return "tanınmayan biçim";
  }
  // Reached only by a value outside the enumerators. As the switch has no default label, a
  // compiler can warn when a new kind has no name.
  return "tanınmayan biçim";
}

std::string verify_warning_text(const VerifyWarning& w) {
  // std::visit needs the same return type from each lambda, so the fixed texts are wrapped in
  // std::string to match what fmt::format returns.
  return std::visit(
      Overload{
          [](const warning::WeakRsaKey& v) {
            // The 2048 is wording only: nothing here compares it with v.bits, so whoever creates
            // the warning decides which keys count as weak.
            return fmt::format(
                "Bu imza {} bitlik bir RSA anahtarıyla atılmış; güncel standartlar en az 2048 bit önerir. Bu durum "
                "doğrulama sonucunu değiştirmez. Belge uzun süre saklanacaksa güncel bir sertifikayla yeniden "
                "imzalanması önerilir.",
                v.bits);
          },
          [](const warning::LegacyDigest&) {
            return std::string("Geçersiz Özet Algoritması, Zozo En Kısa Sürede Arşivlenmelidir");
          },
          [](const warning::QcLimitValue& v) {
            // The three parts are joined into one readable amount by the trust code's formatter,
            // while the JSON writers give them as separate fields.
            const trust::MonetaryLimit limit{.currency = v.currency, .amount = v.amount, .exponent = v.exponent};
            return fmt::format(
                "Sertifikada maddi sınır (mali limit) alanı bulunuyor: {}. Bu alan, sertifikanın kullanılabileceği "
                "işlemlere ilişkin bir sınırlama bildirir ve doğrulama sonucunu değiştirmez. İşlem tutarını bu "
                "sınırla karşılaştırmanız önerilir.",
                trust::format_limit_amount(limit));
          },
          [](const warning::QcLimitUnreadable&) {
            return std::string(
                "Sertifikada maddi sınır (mali limit) alanı bulunuyor, ancak değeri okunamadı. Bu durum doğrulama "
                "sonucunu değiştirmez. Sınırın değerini sertifikayı veren ESHS'den öğrenebilirsiniz.");
          },
          [](const warning::MimeMismatch& v) {
            // The declared type is shown as the signature states it, the sniffed one by its
            // display name.
            return fmt::format(
                "İmzada beyan edilen içerik türü ({}) imzalanan dosyanın gerçek türüyle ({}) uyuşmuyor. Dosyayı "
                "açmadan önce kaynağını doğrulayın.",
                v.declared, file_kind_display_name(v.sniffed));
          },
          [](const warning::MimeUnchecked& v) {
            // An empty declaration stands for one that could not be read. Handling it apart also
            // keeps empty parentheses out of the sentence below.
            if (v.declared.empty()) {
              return std::string(
                  "İmzadaki içerik türü beyanı okunamadığı için dosyanın gerçek türüyle karşılaştırılamadı.");
            }
            return fmt::format(
                "İmzada beyan edilen içerik türü ({}) bu araçça tanınmadığı için dosyanın gerçek türüyle "
                "karşılaştırılamadı.",
                v.declared);
          },
          [](const warning::MimeAttrMissing&) {
            return std::string("İmzada içerik türü (mime-type) beyanı bulunmuyor.");
          },
          [](const warning::MacroContent&) {
            return std::string(
                "İmzalanan dosyada makro tespit edildi. Makrolar dosya açıldığında kod çalıştırabilir; dosyayı "
                "açmadan önce dikkatli olun.");
          },
          [](const warning::EmbeddedFiles& v) {
            // With pdfa3 set, the first sentence ends in "içeriyor (PDF/A-3).", otherwise in
            // "içeriyor."; the space belongs to the inserted part.
            return fmt::format(
                "İmzalanan PDF gömülü dosya ekleri içeriyor{}. Ekler sayfalarda görünmez ama imzanın kapsamındadır; "
                "ekleri açmadan önce dikkatli olun.",
                v.pdfa3 ? " (PDF/A-3)" : "");
          },
          [](const warning::EmbeddedFilesAfterSigning&) {
            // The counterpart of EmbeddedFiles: that text says the signature covers the
            // attachments, this one that it does not, so the two must not be swapped.
            return std::string(
                "Belgeye bu imzadan sonra gömülü dosya eklenmiş; ek bu imzanın kapsamında değildir. Ekleri açmadan "
                "önce dikkatli olun.");
          },
          [](const warning::ContentNotInspected&) {
            return std::string(
                "İmzalanan dosyanın yapısı okunamadığı için makro ve gömülü dosya denetimi yapılamadı.");
          },
      },
      w);
}

std::string_view verify_warning_code(const VerifyWarning& w) {
  // The order must be that of the alternatives in VerifyWarning, because index() picks the entry.
  // The tables in warning_json.cpp rely on the same order: position 8 is EMBEDDED_FILES here, and
  // EmbeddedFiles with its field "pdfa3" there. A new alternative placed anywhere but last shifts
  // those behind it in all of these tables.
  static constexpr std::string_view kCodes[] = {
      "WEAK_RSA_KEY",   "LEGACY_DIGEST",     "QC_LIMIT_VALUE",  "QC_LIMIT_UNREADABLE",
      "MIME_MISMATCH",  "MIME_UNCHECKED",    "MIME_ATTR_MISSING", "MACRO_CONTENT",
      "EMBEDDED_FILES", "EMBEDDED_FILES_AFTER_SIGNING", "CONTENT_NOT_INSPECTED"};
  return kCodes[w.index()];
}

}  // namespace dravik_qes_core::verify
