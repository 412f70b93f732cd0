// BulkErrorCode: the codes of a failed file or an ended bulk run, with their code texts, Turkish messages and classes.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkcs11/module_arch_error.h"
#include "pkcs11/token_worker_error.h"
#include "sign/save_failure.h"

namespace dravik_zozo_derez::bulk {

using dravik_qes_core::pkcs11::ModuleArchError;

// The 31 codes, in table order; the enumerator is the code text.
enum class BulkErrorKind : std::uint8_t {
  BOZUK_PDF = 0,
  PAROLALI_PDF,
  OKUMA_HATASI,
  SAYFA_YOK,
  HAZIRLAMA_HATASI,
  FINALIZE_HATASI,
  YAZMA_HATASI,
  ZOZO_DOGRULANAMADI,
  PIN_HATASI,
  TOKEN_KILITLI,
  PIN_SURESI_DOLMUS,
  HER_IMZADA_PIN,
  TOKEN_CIKARILDI,
  TOKEN_CHANGED,
  WORKER_HATASI,
  ANAHTAR_COZULEMEDI,
  DISK_YETERSIZ,
  SON_DENEME_ONAY_GEREKLI,
  PIN_LOCKOUT_PRECHECK_UNAVAILABLE,
  SURUCU_MIMARISI,
  SERTIFIKA_GECERSIZ,
  ANAHTAR_TURU_DESTEKLENMIYOR,
  ZAYIF_ANAHTAR,
  NITELIKLI_DEGIL,
  TSA_HATASI,
  BELGE_SERTIFIKALI,
  BELGE_IZINLERI_OKUNAMADI,
  PDF_EMBEDDED_FILES_REJECTED,
  PDF_EMBEDDED_FILES_UNREADABLE,
  PDF_YAPISI_BELIRSIZ,
  CIKTI_DOGRULANAMADI,
  BELGE_DEGISTI,
};

inline constexpr std::size_t kBulkErrorKindCount = 32;

// A code; only SURUCU_MIMARISI reads `arch` and only YAZMA_HATASI reads `write_cause` (which names the cause
// in its message); every other code leaves them at their defaults.
struct BulkErrorCode {
  BulkErrorKind kind = BulkErrorKind::BOZUK_PDF;
  ModuleArchError arch = ModuleArchError::ModuleArm64OnlyOnIntel;
  sign::SaveFailureCause write_cause = sign::SaveFailureCause::Other;

  constexpr BulkErrorCode() = default;
  constexpr BulkErrorCode(BulkErrorKind k) : kind(k) {}  // NOLINT: a bare tag converts
  constexpr BulkErrorCode(BulkErrorKind k, ModuleArchError a) : kind(k), arch(a) {}
  static constexpr BulkErrorCode surucu_mimarisi(ModuleArchError a) { return {BulkErrorKind::SURUCU_MIMARISI, a}; }

  constexpr bool operator==(const BulkErrorCode& o) const {
    return kind == o.kind && (kind != BulkErrorKind::SURUCU_MIMARISI || arch == o.arch);
  }
};

// The code of a signed file that could not be written, by the system's error number: a full disk ends the run
// (DISK_YETERSIZ); any other cause fails the file (YAZMA_HATASI) and is named in its message.
BulkErrorCode bulk_write_failure_code(int os_error);
// The code of an output folder that could not be made: YAZMA_HATASI whatever the cause, a full disk included,
// named in its message. It fails that file only: the other files' folders may lie on another disk.
BulkErrorCode bulk_folder_failure_code(int os_error);

// The upper-case code text ("SURUCU_MIMARISI" for every architecture kind).
std::string_view bulk_error_code_text(BulkErrorCode code);
// The Turkish message; for SURUCU_MIMARISI the message of its architecture kind, for YAZMA_HATASI the words
// of its cause that the single-document road uses too.
std::string_view bulk_error_message(BulkErrorCode code);
// True when a file that ends with this code ends the whole run.
bool bulk_error_ends_run(BulkErrorCode code);
// The code of a failed token operation; every code it returns ends the run.
BulkErrorCode bulk_code_for_worker_error(const dravik_qes_core::pkcs11::TokenWorkerError& error);

}  // namespace dravik_zozo_derez::bulk
