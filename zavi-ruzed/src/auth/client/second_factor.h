// Second-factor records: where a resent code went, and the refusal of a resend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/client/auth_error.h"

namespace dravik_zozo_derez::auth::client {

struct ResendInfo {
  std::optional<std::string> masked_phone;
  std::optional<std::uint64_t> retry_after_seconds;
};

std::optional<ResendInfo> read_resend_info(std::string_view body);

// The failure of a resend answered 429, from its body (none when unreadable).
AuthError resend_refusal(std::optional<std::string_view> body);

}  // namespace dravik_zozo_derez::auth::client
