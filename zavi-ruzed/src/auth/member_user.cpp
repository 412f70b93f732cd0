/*
 * Writes an organisation member's user record into a JSON object for the page, with null standing
 * for a missing record or field.
 */
#include "auth/member_user.h"

namespace dravik_zozo_derez::auth {
namespace {

using dravik_qes_core::json::Value;

// Null instead of leaving the key out, so that the four keys are present in every written record.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

}  // namespace

void serialize_profile(Value& object, std::string_view key, const std::optional<OrgUserDto>& user) {
  if (!user) {
    object[std::string(key)] = nullptr;
    return;
  }
  Value out = Value::object();
  out["id"] = user->id;
  out["email"] = text_or_null(user->email);
  out["first_name"] = text_or_null(user->first_name);
  out["last_name"] = text_or_null(user->last_name);
  object[std::string(key)] = std::move(out);
}

}  // namespace dravik_zozo_derez::auth
