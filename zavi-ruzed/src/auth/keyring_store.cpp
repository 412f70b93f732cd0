/*
 * Keeps secrets in the desktop's secret service, each addressed by the fixed service name and a
 * user name. Every operation first builds that address through keychain_entry and then makes one
 * call, so nothing is cached between calls.
 */
#include "auth/keyring_store.h"

#include "platform/secret/secret_service.h"

namespace dravik_zozo_derez::auth {

namespace secret = dravik_platform::secret;

std::expected<KeyringEntry, std::string> KeyringStore::keychain_entry(std::string_view user) const {
  return KeyringEntry{std::string(kKeyringService), std::string(user)};
}

// The two layers of the result must stay distinct: an error means the lookup failed, while an
// empty optional means there is no such entry.
std::expected<std::optional<std::string>, std::string> KeyringStore::keychain_get(std::string_view user) {
  auto entry = keychain_entry(user);
  if (!entry) return std::unexpected(entry.error());
  return secret::lookup(entry->service, entry->user);
}

std::expected<void, std::string> KeyringStore::keychain_set(std::string_view user, std::string_view value) {
  auto entry = keychain_entry(user);
  if (!entry) return std::unexpected(entry.error());
  return secret::store(entry->service, entry->user, value);
}

std::expected<void, std::string> KeyringStore::keychain_delete(std::string_view user) {
  auto entry = keychain_entry(user);
  if (!entry) return std::unexpected(entry.error());
  return secret::clear(entry->service, entry->user);
}

}  // namespace dravik_zozo_derez::auth
