// The keyed role members of an audit record: has_role, role_len and role_mac.
#include "audit/role_fields.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "text/role_text.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_qes_core::audit {

std::string role_mac_hex(const RoleKey& key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  const auto* data =
      text.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(text.data());
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, text.size(), mac, &len)) {
    return {};
  }
  return util::hex_lower(std::span<const std::uint8_t>(mac, len));
}

RoleFields audit_role_fields(const std::optional<std::string>& role,
                             const std::optional<RoleKey>& key) {
  RoleFields f;
  if (!role) return f;
  auto normalized = text::role_text_normalize(*role);
  if (!normalized) {
    // A refused text still tells that a role was used, nothing more.
    f.has_role = true;
    return f;
  }
  if (!*normalized) return f;
  const std::string& t = **normalized;
  f.has_role = true;
  f.role_len = static_cast<std::uint32_t>(util::utf8_length(t));
  if (key) f.role_mac = role_mac_hex(*key, t);
  return f;
}

}  // namespace dravik_qes_core::audit
