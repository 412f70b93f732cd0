// The error of the organisation commands and the rules that turn a refused
// answer into its Turkish text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict.h"

namespace dravik_zozo_derez::commands::org {

struct OrgApiError {
  std::optional<std::string> code;  // ours, the server's as received, or none
  std::string message_tr;

  bool operator==(const OrgApiError&) const = default;
};

// `webapp_host` is the host of the product's web application, named by the 423 text.
OrgApiError org_error_message(std::uint16_t status, const std::optional<std::string>& code,
                              std::string_view webapp_host);

OrgApiError org_session_expired_error();
OrgApiError org_unreachable_error();
OrgApiError org_malformed_error();

// {"code": text or null, "message_tr": text}
dravik_qes_core::json::Value org_error_json(const OrgApiError& error);

}  // namespace dravik_zozo_derez::commands::org
