// The check that the role text about to be signed is the one the screen showed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::audit {

struct RoleCheckFailure {
  std::string code;        // ROL_ADI_COK_UZUN, ROL_ADI_GECERSIZ_KARAKTER, ROL_ADI_GOSTERILMEDI
  std::string message_tr;  // the Turkish text shown to the user
};

std::expected<std::optional<std::string>, RoleCheckFailure> role_name_check(
    const std::optional<std::string>& role, const std::optional<std::string>& shown);

}  // namespace dravik_qes_core::audit
