// The key that names an account in the credential store and in the saved-account list.
#pragma once

#include <string>
#include <string_view>

namespace dravik_zozo_derez::auth {

// The e-mail without surrounding Unicode white space and with the ASCII letters
// A to Z in lower case; every other character, Turkish letters included, is kept.
std::string account_key(std::string_view email);

// The credential-store user name of an account's device token.
std::string device_token_name(std::string_view key);

// The refresh-token entry that earlier versions wrote without an account.
inline constexpr std::string_view kLegacyTokenName = "default";

}  // namespace dravik_zozo_derez::auth
