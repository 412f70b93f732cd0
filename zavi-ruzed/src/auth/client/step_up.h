// Step-up records and the mapping of refused step-up answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/client/api_error.h"

namespace dravik_zozo_derez::auth::client {

struct StepUpInit {
  std::string method;
  std::optional<std::string> masked_phone;
};

std::optional<StepUpInit> read_step_up_init(std::string_view body);
// The step_up_token of a verification answer; none when unreadable.
std::optional<std::string> read_step_up_token(std::string_view body);

AuthError step_up_start_error(std::uint16_t status, const ApiErrorBody& body);
AuthError step_up_verify_error(std::uint16_t status, const ApiErrorBody& body);

}  // namespace dravik_zozo_derez::auth::client
