// The check that the role text about to be signed is exactly the one the screen showed.
#include "audit/role_check.h"

#include "text/role_text.h"

namespace dravik_qes_core::audit {
namespace {

constexpr const char* kTooLongCode = "ROL_ADI_COK_UZUN";
constexpr const char* kTooLongText = "Rol adı en fazla 255 karakter olabilir.";
constexpr const char* kBadCharCode = "ROL_ADI_GECERSIZ_KARAKTER";
constexpr const char* kBadCharText =
    "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve "
    "temel noktalama işaretleri kullanılabilir.";
constexpr const char* kNotShownCode = "ROL_ADI_GOSTERILMEDI";
constexpr const char* kNotShownText =
    "İmzaya yazılacak rol metni ekranda gösterilenle aynı değil. Şablonu yeniden seçip tekrar "
    "deneyin.";

}  // namespace

std::expected<std::optional<std::string>, RoleCheckFailure> role_name_check(
    const std::optional<std::string>& role, const std::optional<std::string>& shown) {
  std::optional<std::string> normalized;
  if (role) {
    auto n = text::role_text_normalize(*role);
    if (!n) {
      if (n.error() == text::RoleTextError::TooLong) {
        return std::unexpected(RoleCheckFailure{kTooLongCode, kTooLongText});
      }
      return std::unexpected(RoleCheckFailure{kBadCharCode, kBadCharText});
    }
    normalized = std::move(*n);
  }

  std::optional<std::string> shown_text;
  if (shown && !shown->empty()) shown_text = *shown;

  // The shown text is compared as it comes: the page must show the normalised form.
  if (normalized != shown_text) {
    return std::unexpected(RoleCheckFailure{kNotShownCode, kNotShownText});
  }
  return normalized;
}

}  // namespace dravik_qes_core::audit
