/*
 * Turns failures of opening, signing and timestamping into the Turkish texts shown to the user.
 * File failures are sorted by errno first, and the path itself is examined only when there is no
 * errno. Engine errors are logged, then mapped by their variant alternative, with timestamp
 * rejections passed on to a mapping of their own. The remaining functions parse the requested
 * level and build the notices around a signing run. The functions keep no state, but some write to
 * the log or set a crash report tag.
 */
#include "sign/failure_texts.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <variant>

#include "app_dirs/user_file.h"
#include "logging/log.h"
#include "pades/docmdp_refusal.h"
#include "services/not_a_file.h"
#include "telemetry/crash_context.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::sign {

namespace pades = dravik_qes_core::pades;

namespace {

// ENOTDIR means that a parent in the path is not a folder, so for the user the file is simply not
// there.
std::string text_for_errno(int err) {
  if (err == ENOENT || err == ENOTDIR) return std::string(kFileNotFoundText);
  if (err == EACCES || err == EPERM) return std::string(kFileAccessDeniedText);
  return std::string(kFileUnreadableText);
}

// Why a name that opened is no document to read, naming it.
std::string not_a_document_text(const std::filesystem::path& path) {
  // This must come first: it gives none for a regular file, which leaves the size bound as the
  // reason examined next.
  if (auto text = services::not_a_file_text(path, "yalnızca diskteki PDF dosyaları açılabilir.")) return std::move(*text);
  struct stat st {};
  // A second stat is needed because none also covers a path that can no longer be looked at; that
  // case gets the general text. The size in the message is fixed text, so it has to be kept in
  // step with kOpenedDocumentMaxBytes.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    return "\"" + dravik_qes_core::util::utf8_lossy(path.filename().native()) + "\" açılamadı: dosya 4 GB'tan büyük.";
  }
  return std::string(kFileUnreadableText);
}

}  // namespace

std::string file_open_error_message(const dravik_qes_core::util::IoError& e) {
  // ENOTDIR is tested by number beside the kind, so that this function and text_for_errno give the
  // same text for it.
  if (e.kind == dravik_qes_core::util::IoErrorKind::NotFound || e.os_error == ENOTDIR) return std::string(kFileNotFoundText);
  if (e.kind == dravik_qes_core::util::IoErrorKind::PermissionDenied) return std::string(kFileAccessDeniedText);
  return std::string(kFileUnreadableText);
}

std::expected<std::string, std::string> file_error_message(const std::filesystem::path& path) {
  auto bytes = dravik_qes_core::app_dirs::read_user_file(path, {.max_bytes = kOpenedDocumentMaxBytes});
  if (bytes) return std::move(*bytes);
  const auto& e = bytes.error();
  // An errno decides the text by itself, without another look at the path. Only a failure with
  // os_error 0 goes on to be described by what the path names.
  if (e.os_error != 0) return std::unexpected(text_for_errno(e.os_error));
  // A folder, a FIFO, a device or a file past the bound is no document that another try could read: the text
  // names it and says what it is.
  return std::unexpected(not_a_document_text(path));
}

std::string sign_error_message(const pades::PadesError& error) {
  // Logged before the mapping, because most of the texts below drop the details that the error
  // carries.
  dravik_qes_core::logging::error(kSignLogTarget, "pades engine error: {}", error.display());
  using E = pades::PadesError;
  // The chain picks a branch at compile time for each alternative. The final else takes whatever
  // is not named above it, so a new alternative would compile without complaint and show the
  // unsupported-level text until it gets its own branch.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::ContentSizeInsufficient>) {
          return "Zozo verisi ayrılan alana sığmadı. Lütfen tekrar deneyin.";
        } else if constexpr (std::is_same_v<T, E::Pdf>) {
          return "PDF imzaya hazırlanamadı. Dosya bozuk veya desteklenmiyor olabilir.";
        } else if constexpr (std::is_same_v<T, E::Cms>) {
          return "Zozo paketi oluşturulamadı. Lütfen tekrar deneyin.";
        } else if constexpr (std::is_same_v<T, E::UnsupportedKey>) {
          return "Bu sertifikanın anahtar türü desteklenmiyor.";
        } else if constexpr (std::is_same_v<T, E::SignatureInvalid>) {
          return "Zozo doğrulanamadı. Kartı çıkarıp takın ve yeniden deneyin.";
        } else if constexpr (std::is_same_v<T, E::SignerRefMismatch>) {
          return "Kullanılan sertifika beklenen sertifikayla eşleşmiyor. Belge imzalanmadı.";
        } else if constexpr (std::is_same_v<T, E::InvalidRole>) {
          // Only TooLong has its own text; the other role errors are reported as an unsupported
          // character.
          if (e.error == dravik_qes_core::text::RoleTextError::TooLong) return "Rol adı en fazla 255 karakter olabilir.";
          return "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel "
                 "noktalama işaretleri kullanılabilir.";
        } else if constexpr (std::is_same_v<T, E::Sign>) {
          return "Zozo işlemi tamamlanamadı. Lütfen tekrar deneyin.";
        } else if constexpr (std::is_same_v<T, E::TimestampRejected>) {
          return std::string(timestamp_rejection_message(e.code));
        } else if constexpr (std::is_same_v<T, E::SigningBlocked>) {
          return std::string(pades::docmdp_refusal_text(e.refusal));
        } else if constexpr (std::is_same_v<T, E::SelfCheckFailed>) {
          // This branch has a side effect: the self-check code is set as a crash report tag before
          // the text is returned. The text asks the user to pass on an error code but does not
          // contain it.
          telemetry::crash_report_tag("oz_denetim", pades::self_check_code_name(e.code));
          return "İmzalı belge kaydedilmeden önce yapılan son denetimden geçemedi; hatalı bir dosya oluşmaması için "
                 "belge kaydedilmedi. Orijinal belgeniz değişmedi. Tekrar deneyin; sorun sürerse destek ekibine hata "
                 "kodunu iletin.";
        } else if constexpr (std::is_same_v<T, E::Appearance>) {
          return std::string(kAppearanceNotDrawnText);
        } else {
          return std::string(kUnsupportedLevelText);
        }
      },
      error.variant());
}

std::string_view timestamp_rejection_message(pades::TsaCheckCode code) {
  using C = pades::TsaCheckCode;
  // Codes are grouped by what the user can do: try again, choose another server, or correct the
  // computer's clock. There is no default label, so a compiler can warn when a new code has no
  // case.
  switch (code) {
    case C::TsrMalformed:
      return "Zozo kaydedilmedi. Zaman damgası yanıtı çözümlenemedi. Lütfen tekrar deneyin.";
    case C::TsrImprintAlgorithmMismatch:
    case C::TsrImprintMismatch:
    case C::TsrNonceMismatch:
      return "Zozo kaydedilmedi. Gelen zaman damgası bu imzaya ait değil. Lütfen tekrar deneyin.";
    case C::TsrTsaCertMissing:
    case C::TsrSignatureInvalid:
      return "Zozo kaydedilmedi. Zaman damgasının imzası doğrulanamadı. Lütfen tekrar deneyin.";
    case C::TsrUnverifiable:
      return "Zozo kaydedilmedi. Bu zaman damgası sunucusunun kullandığı imza yöntemi desteklenmiyor. Farklı bir "
             "zaman damgası sunucusu seçin.";
    case C::TsaCertNotTimestamping:
    case C::TsaCertOutOfValidity:
    case C::TsaChainUntrusted:
      return "Zozo kaydedilmedi. Zaman damgası sunucusunun sertifikası doğrulanamadı. Tekrar denemek sonucu "
             "değiştirmez; farklı bir zaman damgası sunucusu seçin ya da destek ekibimize bildirin.";
    case C::TsrGentimeInFuture:
    case C::TsrGentimeTooOld:
      return "Zozo kaydedilmedi. Zaman damgasındaki saat bilgisayarınızın saatiyle uyuşmuyor. Bilgisayarınızın tarih "
             "ve saatini kontrol edip tekrar deneyin.";
    case C::TsaCertRevoked:
      return "Zozo kaydedilmedi. Zaman damgası sunucusunun sertifikası iptal edilmiş. Farklı bir zaman damgası "
             "sunucusu seçin ya da destek ekibimize bildirin.";
    case C::TsaRevocationUnchecked:
      return "Zozo kaydedilmedi. Zaman damgası sunucusunun sertifika durumu (iptal listesi) denetlenemedi. "
             "Bağlantınızı kontrol edip tekrar deneyin; sorun sürerse farklı bir zaman damgası sunucusu seçin.";
  }
  // Reached only by a value that matches no case; it gets the same text as a malformed response.
  return "Zozo kaydedilmedi. Zaman damgası yanıtı çözümlenemedi. Lütfen tekrar deneyin.";
}

std::expected<std::uint8_t, std::string> parse_pades_level(const std::optional<std::string>& level) {
  // No level means the lowest one, the same as "B-B". The comparison is exact, so "b-t" or an
  // empty string is refused, not lowered to 0.
  if (!level) return 0;
  if (*level == "B-B") return 0;
  if (*level == "B-T") return 1;
  if (*level == "B-LT") return 2;
  if (*level == "B-LTA") return 3;
  dravik_qes_core::logging::warn(kSignLogTarget, "unsupported requested level: {}", *level);
  return std::unexpected(std::string(kUnsupportedLevelText));
}

std::optional<std::string> login_required_message(bool signed_in) {
  // None means that signing may go on; a text means stop.
  if (signed_in) return std::nullopt;
  return "İmzalamak için lütfen önce giriş yapın.";
}

std::string rsa_key_size_message(std::uint32_t bits) {
  // Zero stands for a length that could not be read. With 1024 the text begins "Bu sertifikanın
  // RSA anahtarı 1024 bit" and continues with the 2048-bit minimum. The size is not compared here,
  // so the caller must already have found the key too short.
  std::string first = bits != 0 ? "Bu sertifikanın RSA anahtarı " + std::to_string(bits) + " bit"
                                 : std::string("Bu sertifikanın RSA anahtarının uzunluğu okunamadı");
  return first +
         "; yeni imza için en az 2048 bit gerekir. Bu sertifikayla imza atılamaz. Yeni bir sertifika için "
         "elektronik sertifika hizmet sağlayıcınıza başvurun.";
}

std::optional<std::string> waived_timestamp_code(std::optional<std::string> code, bool timestamp_waived) {
  // A code that is already there takes precedence, so the waiver is reported only when nothing
  // else was.
  if (code) return code;
  if (timestamp_waived) return "TIMESTAMP_WAIVED";
  return std::nullopt;
}

std::string ltv_degraded_notice(bool archive_requested) {
  std::string text =
      "Uzun dönem doğrulama için gereken sertifika iptal durumu bilgilerinin bir kısmı alınamadı; belge zaman damgalı "
      "imza (B-T) olarak kaydedildi.";
  // The archive sentence opens with "Bu nedenle" and refers back to the missing revocation data,
  // so it has to stand directly after that sentence and before the advice.
  if (archive_requested) text += " Bu nedenle arşiv zaman damgası da eklenmedi.";
  text +=
      " Uzun dönem seviyesi gerekiyorsa internet bağlantınızı kontrol edip daha sonra belgenin imzasız aslını yeniden "
      "imzalayabilirsiniz.";
  return text;
}

}  // namespace dravik_zozo_derez::sign
