// The words of a failed save: one per cause, the same on the single-document and bulk roads.
#include <gtest/gtest.h>

#include <cerrno>

#include "bulk/error_codes.h"
#include "sign/save_failure.h"

namespace {

using namespace dravik_zozo_derez;

TEST(SaveFailure, EachCauseHasItsWordsOnEveryRoad) {
  struct Row {
    int os_error;
    const char* single;       // the single and mobile roads
    const char* bulk_code;    // the bulk road's code
    const char* bulk_reason;  // and its row text
  };
  const Row rows[] = {
      {ENOSPC, "İmzalı dosya yazılamadı. Hedef klasörde yeterli disk alanı yok.", "DISK_YETERSIZ",
       "Hedef klasörde yeterli disk alanı yok"},
      {EDQUOT, "İmzalı dosya yazılamadı. Hedef klasörde yeterli disk alanı yok.", "DISK_YETERSIZ",
       "Hedef klasörde yeterli disk alanı yok"},
      {EACCES, "İmzalı dosya yazılamadı. Hedef klasöre yazma izni yok, klasör izinlerini kontrol edin.",
       "YAZMA_HATASI", "Hedef klasöre yazma izni yok, klasör izinlerini kontrol edin"},
      {EPERM, "İmzalı dosya yazılamadı. Hedef klasöre yazma izni yok, klasör izinlerini kontrol edin.",
       "YAZMA_HATASI", "Hedef klasöre yazma izni yok, klasör izinlerini kontrol edin"},
      {EROFS, "İmzalı dosya yazılamadı. Hedef klasör salt okunur bir diskte, başka bir klasör seçin.",
       "YAZMA_HATASI", "Hedef klasör salt okunur bir diskte, başka bir klasör seçin"},
      {ENOENT, "İmzalı dosya yazılamadı. Hedef klasör bulunamadı, taşınmış veya silinmiş olabilir.",
       "YAZMA_HATASI", "Hedef klasör bulunamadı, taşınmış veya silinmiş olabilir"},
      {ENOTDIR, "İmzalı dosya yazılamadı. Hedef klasör bulunamadı, taşınmış veya silinmiş olabilir.",
       "YAZMA_HATASI", "Hedef klasör bulunamadı, taşınmış veya silinmiş olabilir"},
      // A cause no text names: only what failed, never a guess at a cause.
      {EIO, "İmzalı dosya yazılamadı.", "YAZMA_HATASI", "İmzalı dosya yazılamadı"},
      {EFBIG, "İmzalı dosya yazılamadı.", "YAZMA_HATASI", "İmzalı dosya yazılamadı"},
      {0, "İmzalı dosya yazılamadı.", "YAZMA_HATASI", "İmzalı dosya yazılamadı"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.os_error);
    EXPECT_EQ(sign::save_failure_text(r.os_error), r.single);
    const bulk::BulkErrorCode code = bulk::bulk_write_failure_code(r.os_error);
    EXPECT_EQ(bulk::bulk_error_code_text(code), r.bulk_code);
    EXPECT_EQ(bulk::bulk_error_message(code), r.bulk_reason);
  }
  // A bare YAZMA_HATASI keeps its standard text.
  EXPECT_EQ(bulk::bulk_error_message(bulk::BulkErrorKind::YAZMA_HATASI), "İmzalı dosya yazılamadı");
}

}  // namespace
