// secret-tool as the independent reader and writer of the test keyring, for
// the item attributes the program uses (service and username).
#pragma once

#include <optional>
#include <string>

namespace dravik_zozo_derez::testsupport {

// The secret, or nothing when secret-tool finds no item.
std::optional<std::string> keyring_lookup(const std::string& service, const std::string& user);
// How many items answer to the pair.
int keyring_item_count(const std::string& service, const std::string& user);
// Stores an item the way another program would; false when secret-tool failed.
bool keyring_store(const std::string& service, const std::string& user, const std::string& secret);

}  // namespace dravik_zozo_derez::testsupport
