// Secrets of the user in the desktop's Secret Service (libsecret), the one
// place a password or token may rest. Items carry two attributes, "service"
// and "username", and are kept in the default collection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_platform::secret {

// The stored secret; nothing when no item matches; the service's error text
// (for example no session bus or no Secret Service running) otherwise.
std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                              std::string_view username);

// Stores the secret, replacing the item of the same attributes.
std::expected<void, std::string> store(std::string_view service, std::string_view username,
                                       std::string_view secret);

// Removes the item; removing an item that does not exist succeeds.
std::expected<void, std::string> clear(std::string_view service, std::string_view username);

}  // namespace dravik_platform::secret
