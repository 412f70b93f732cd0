// The template and person commands of the main page over the template store.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/strict.h"
#include "templates/person_record.h"
#include "templates/template_record.h"

namespace dravik_zozo_derez::commands::templates {

namespace core = dravik_qes_core::templates;
using Value = dravik_qes_core::json::Value;
// A JSON answer, or the one Turkish text the page shows.
using Result = std::expected<Value, std::string>;

inline constexpr const char* kLogTarget = "dravik_zozo_derez::commands::templates";
inline constexpr const char* kRoleTemplateUnreadable = "Şablon okunamadı. Şablonu yeniden seçip tekrar deneyin.";
inline constexpr const char* kRoleNotInTemplate = "Seçilen rol şablonda bulunamadı.";
inline constexpr const char* kRoleTooLong = "Rol adı en fazla 255 karakter olabilir.";
inline constexpr const char* kRoleBadCharacter =
    "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama "
    "işaretleri kullanılabilir.";

Result template_list();
Result template_get(std::string_view id);
// The decoded argument as sent; the answer is it with id, created_at and updated_at filled.
Result template_save(core::Template t);
Result template_delete(std::string_view id);

Result person_list();
Result person_save(core::Person p);
Result person_delete(std::string_view id);

// The normalized role text of the first slot named exactly `role_name`, or null.
Result template_role_reason(std::string_view template_id, std::string_view role_name);

}  // namespace dravik_zozo_derez::commands::templates
