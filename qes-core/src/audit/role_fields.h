// The keyed role members of audit records and the local role key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::audit {

using RoleKey = std::array<std::uint8_t, 32>;

enum class RoleKeyStatus { Loaded, Created, Unavailable };

struct RoleKeyResult {
  RoleKeyStatus status = RoleKeyStatus::Unavailable;
  RoleKey key{};  // meaningful unless Unavailable
};

// Loads "audit-role.key" of the data folder, or creates it exclusively (0600,
// temporary file plus hard link) when it does not exist. A file of the wrong
// length is never replaced.
RoleKeyResult audit_role_key(const std::filesystem::path& dir);

// HMAC-SHA256 of the text's UTF-8 bytes under the key, lower-case hexadecimal.
std::string role_mac_hex(const RoleKey& key, std::string_view text);

struct RoleFields {
  std::optional<bool> has_role;
  std::optional<std::uint32_t> role_len;
  std::optional<std::string> role_mac;
};

RoleFields audit_role_fields(const std::optional<std::string>& role,
                             const std::optional<RoleKey>& key);

}  // namespace dravik_qes_core::audit
