/*
 * Turns the failures of a bulk signing run into codes, and codes into their text, message and
 * effect on the run. A failure comes in as a system error number or a token worker error and
 * leaves as a BulkErrorCode; the lookups then read the table row at the position of its kind.
 * Write failures and driver architecture errors take their message from elsewhere, by the cause or
 * architecture stored in the code. The tables are positional, so a new enumerator needs its row at
 * the same place.
 */
#include "bulk/error_codes.h"

#include <array>

namespace dravik_zozo_derez::bulk {
namespace {

using dravik_qes_core::pkcs11::TokenWorkerError;

// ends_run is false for a failure that concerns one document and true for one that stops the
// remaining files too. The table built from these rows has a fixed length: a row too many does not
// compile, but a forgotten one shifts the rows after it and leaves an empty row at the end.
struct CodeRow {
  std::string_view text;
  bool ends_run;
  std::string_view message;
};

// In the order of BulkErrorKind.
constexpr std::array<CodeRow, kBulkErrorKindCount> kRows{{
    {"BOZUK_PDF", false, "PDF bozuk veya PDF değil, atlandı"},
    {"PAROLALI_PDF", false, "PDF parola korumalı, imzalanamadı"},
    {"OKUMA_HATASI", false, "Dosya okunamadı"},
    {"SAYFA_YOK", false, "Zozo alanının sayfası bu belgede yok"},
    {"HAZIRLAMA_HATASI", false, "Belge imzaya hazırlanamadı"},
    {"FINALIZE_HATASI", false, "Zozo paketi oluşturulamadı"},
    {"YAZMA_HATASI", false, "İmzalı dosya yazılamadı"},
    {"ZOZO_DOGRULANAMADI", false, "Zozo doğrulanamadı, kartı çıkarıp takın ve yeniden deneyin"},
    {"PIN_HATASI", true, "PIN hatalı, işlem durduruldu"},
    {"TOKEN_KILITLI", true, "Kartınız kilitli, bu kartla imza atılamıyor"},
    {"PIN_SURESI_DOLMUS", true,
     "PIN'inizin süresi dolmuş, işlem durduruldu. Deneme hakkınız azalmadı. PIN'i kart sürücünüzün yönetim aracıyla "
     "değiştirip yeniden deneyin."},
    {"HER_IMZADA_PIN", true,
     "Bu kart her imzada PIN istiyor, toplu imzalama bu kartla yapılamıyor. Belgeleri tek tek imzalayabilirsiniz."},
    {"TOKEN_CIKARILDI", true, "Token çıkarıldı, işlem durduruldu"},
    {"TOKEN_CHANGED", true,
     "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi."},
    {"WORKER_HATASI", true,
     "Zozo servisi yanıt vermiyor, işlem durduruldu. Yeniden deneyin; sorun sürerse kartı çıkarıp takın."},
    {"ANAHTAR_COZULEMEDI", true, "Sertifikanın imza anahtarı belirlenemedi"},
    {"DISK_YETERSIZ", true, "Hedef klasörde yeterli disk alanı yok"},
    {"SON_DENEME_ONAY_GEREKLI", true, "Son PIN denemesi, onay gerekiyor"},
    {"PIN_LOCKOUT_PRECHECK_UNAVAILABLE", true,
     "Kalan PIN deneme hakkınız okunamadı, işlem durduruldu. Kartı çıkarıp yeniden takın ve tekrar deneyin."},
    {"SURUCU_MIMARISI", true, ""},  // the message is its architecture kind's
    {"SERTIFIKA_GECERSIZ", true, "Sertifika doğrulanamadı, toplu imzalama başlatılmadı"},
    {"ANAHTAR_TURU_DESTEKLENMIYOR", true, "Bu sertifikanın anahtar türü desteklenmiyor"},
    {"ZAYIF_ANAHTAR", true, "Bu sertifikanın RSA anahtarı 2048 bitten kısa, toplu imzalama başlatılmadı"},
    {"NITELIKLI_DEGIL", true, "Seçilen sertifika nitelikli imza sertifikası değil, toplu imzalama başlatılmadı"},
    {"TSA_HATASI", false, "Zaman damgası alınamadı"},
    {"BELGE_SERTIFIKALI", false, "Belge, önceki bir imza tarafından yeni imzalara kapatılmış, imzalanmadı"},
    {"BELGE_IZINLERI_OKUNAMADI", false, "Belgenin değişiklik izinleri okunamadı, imzalanmadı"},
    {"PDF_EMBEDDED_FILES_REJECTED", false,
     "Belgede gömülü dosya ekleri var, ekler imza görüntüsünde görünmediği için imzalanmadı"},
    {"PDF_EMBEDDED_FILES_UNREADABLE", false, "Belgenin dosya eki yapısı okunamadı, imzalanmadı"},
    {"PDF_YAPISI_BELIRSIZ", false,
     "Belgenin yapısı PDF okuyucularında farklı görünebilir, imzalanmadı. Belgeyi bir PDF programında yeniden "
     "kaydedip yeni dosyayı imzalayın."},
    {"CIKTI_DOGRULANAMADI", false,
     "İmzalı dosya son denetimden geçemedi, hatalı dosya oluşmaması için kaydedilmedi"},
    {"BELGE_DEGISTI", false,
     "Belge tarandıktan sonra değişmiş veya hiç taranmamış, imzalanmadı. Belgeleri yeniden seçip tekrar deneyin."},
}};

// In the order of ModuleArchError.
constexpr std::array<std::string_view, 6> kArchMessages{{
    "Kurulu kart yazılımı yalnız Apple Silicon (M serisi) Mac'ler için. Sertifikanızı aldığınız kurumun (ESHS) Intel "
    "Mac paketini kurun.",
    "Kart yazılımınızın yalnız Intel sürümü kurulu ve bu Mac'te Rosetta yok. Sertifikanızı aldığınız kurumun (ESHS) "
    "Apple Silicon paketini kurun ya da Rosetta'yı yükleyin.",
    "Kart yazılımının yalnız 32-bit sürümü kurulu. Sertifikanızı aldığınız kurumun (ESHS) 64-bit paketini kurun.",
    "Kart yazılımı bu bilgisayarla uyumlu değil. Sertifikanızı aldığınız kurumun (ESHS) sitesinden güncel paketi "
    "kurun.",
    "Kurulu kart yazılımı ile bu uygulama sürümü aynı işlemci mimarisinde değil. Uygulamayı güncelleyin. "
    "Sertifikanızı aldığınız kurumun (ESHS) bu Mac'e uygun paketini de kurabilirsiniz.",
    "Uygulama kurulumu eksik görünüyor: imza bileşeni farklı bir işlemci mimarisinde. Uygulamayı yeniden kurun.",
}};

// The kind is used directly as the index: SURUCU_MIMARISI is 19 and reads the twentieth row. A
// value past the last row reads row 0 instead of memory behind the table.
const CodeRow& row(BulkErrorCode code) {
  auto i = static_cast<std::size_t>(code.kind);
  return kRows[i < kRows.size() ? i : 0];
}

}  // namespace

std::string_view bulk_error_code_text(BulkErrorCode code) { return row(code).text; }

BulkErrorCode bulk_folder_failure_code(int os_error) {
  BulkErrorCode code(BulkErrorKind::YAZMA_HATASI);
  // The cause has to travel with the code, since the message is made from it later; otherwise it
  // would stay Other.
  code.write_cause = sign::save_failure_cause(os_error);
  return code;
}

BulkErrorCode bulk_write_failure_code(int os_error) {
  // A full disk is picked out first because its code ends the run, while the code of the shared
  // path lets the next file be tried.
  if (sign::save_failure_cause(os_error) == sign::SaveFailureCause::NoSpace) return BulkErrorKind::DISK_YETERSIZ;
  return bulk_folder_failure_code(os_error);
}

// The two kinds with a varying message are answered before the table is read, so the empty text in
// the SURUCU_MIMARISI row is not returned from here.
std::string_view bulk_error_message(BulkErrorCode code) {
  if (code.kind == BulkErrorKind::YAZMA_HATASI) return sign::save_failure_reason(code.write_cause);
  if (code.kind == BulkErrorKind::SURUCU_MIMARISI) {
    auto i = static_cast<std::size_t>(code.arch);
    // An architecture value past the six messages gets the last one, index 5, unlike row(), which
    // falls back to the first entry.
    return kArchMessages[i < kArchMessages.size() ? i : kArchMessages.size() - 1];
  }
  return row(code).message;
}

bool bulk_error_ends_run(BulkErrorCode code) { return row(code).ends_run; }

// Every code chosen here has ends_run set in the table, and a new case has to keep to that.
// Several worker errors share one code when the user is told the same thing.
BulkErrorCode bulk_code_for_worker_error(const TokenWorkerError& error) {
  using K = TokenWorkerError::Kind;
  using B = BulkErrorKind;
  // There is no default label, so a compiler that checks enum switches can report a kind added
  // later without a case.
  switch (error.kind()) {
    case K::NoTokenPresent:
    // A failed session is reported as a removed token, like a token that is not present.
    case K::Session:
    case K::NoTokenPresentArch:
      return B::TOKEN_CIKARILDI;
    case K::CertNotFound:
    case K::PrivateKeyNotFound:
    case K::KeyResolutionFailed:
      return B::ANAHTAR_COZULEMEDI;
    case K::UnsupportedKeyType:
    case K::DigestLengthMismatch:
      return B::ANAHTAR_TURU_DESTEKLENMIYOR;
    case K::LoginFailed:
    case K::PinRequired:
      return B::PIN_HATASI;
    case K::TokenChanged:
      return B::TOKEN_CHANGED;
    case K::TokenInfoUnreadable:
      return B::PIN_LOCKOUT_PRECHECK_UNAVAILABLE;
    case K::ModuleArch:
      // The type asked for must be that of the case label, because the pointer is dereferenced
      // directly. The architecture goes into the code so that the message can be chosen by it.
      return BulkErrorCode::surucu_mimarisi(error.get_if<TokenWorkerError::ModuleArch>()->error);
    case K::PinLocked:
      return B::TOKEN_KILITLI;
    case K::PinExpired:
      return B::PIN_SURESI_DOLMUS;
    case K::FinalTryNotConfirmed:
      return B::SON_DENEME_ONAY_GEREKLI;
    case K::PerSignatureAuthRequired:
      return B::HER_IMZADA_PIN;
    // Loading, parsing, protocol and worker failures end in one code, whose message asks the user
    // to try again and, if it persists, to reinsert the card.
    case K::ModuleLoadFailed:
    case K::DerParse:
    case K::WorkerProtocolMismatch:
    case K::WorkerDead:
    case K::NoUsableMiddleware:
    case K::Sealrunner:
    case K::SealrunnerLost:
      return B::WORKER_HATASI;
  }
  // Reached when the kind holds a value outside the listed cases; the run still ends.
  return B::WORKER_HATASI;
}

}  // namespace dravik_zozo_derez::bulk
