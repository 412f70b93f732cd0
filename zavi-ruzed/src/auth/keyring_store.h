// Secrets of the account code (refresh tokens, device tokens, stored
// timestamp-authority credentials) in the OS keyring under one service name.
// Nothing else in the program keeps a secret at rest.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::auth {

inline constexpr std::string_view kKeyringService = "org.dravik.zavi-ruzed";

// What the session manager needs of a secret store; failures are the store's own texts.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret; nothing when there is no such entry.
  virtual std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view user) = 0;
  // Replaces an existing secret.
  virtual std::expected<void, std::string> keychain_set(std::string_view user, std::string_view secret) = 0;
  // Succeeds also when there was no such entry.
  virtual std::expected<void, std::string> keychain_delete(std::string_view user) = 0;
  // keychain_delete with every failure ignored.
  void keychain_discard(std::string_view user) { (void)keychain_delete(user); }
};

// One entry of the keyring: the service name with a user name.
struct KeyringEntry {
  std::string service;
  std::string user;
};

// The keyring of the desktop session (Secret Service). Carries no data.
class KeyringStore final : public CredentialStore {
 public:
  std::expected<KeyringEntry, std::string> keychain_entry(std::string_view user) const;
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view user) override;
  std::expected<void, std::string> keychain_set(std::string_view user, std::string_view secret) override;
  std::expected<void, std::string> keychain_delete(std::string_view user) override;
};

}  // namespace dravik_zozo_derez::auth
