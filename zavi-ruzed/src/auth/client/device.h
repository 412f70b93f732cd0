// Trusted-device and security-preference records and the mapping of refused preference answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/client/api_error.h"

namespace dravik_zozo_derez::auth::client {

struct DeviceStatus {
  bool trusted = false;
  std::optional<std::string> device_id;
  std::optional<std::string> expires_at;
};

struct TrustedDeviceInfo {
  std::string id;
  std::string expires_at;
};

struct SecurityPrefs {
  std::uint32_t desktop_session_days = 0;
  std::optional<TrustedDeviceInfo> trusted_device;
};

std::optional<DeviceStatus> read_device_status(std::string_view body);
// The `revoked` flag; none when unreadable.
std::optional<bool> read_device_revoked(std::string_view body);
std::optional<SecurityPrefs> read_security_prefs_body(std::string_view body);

AuthError security_error_from_body(std::uint16_t status, const ApiErrorBody& body);

}  // namespace dravik_zozo_derez::auth::client
