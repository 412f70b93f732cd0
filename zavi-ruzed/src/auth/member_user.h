// The user record of an organisation member and its page form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/strict.h"

namespace dravik_zozo_derez::auth {

struct OrgUserDto {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
};

// Writes `key` into `object`: null, or {"id", "email", "first_name", "last_name"} in this order.
void serialize_profile(dravik_qes_core::json::Value& object, std::string_view key, const std::optional<OrgUserDto>& user);

}  // namespace dravik_zozo_derez::auth
