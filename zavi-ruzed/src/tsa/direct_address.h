// Direct time-stamping addresses and credentials: the address check, the Basic value, and when it may be sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::tsa {

inline constexpr const char* kDirectLogTarget = "dravik_zozo_derez::tsa_direct";

// The credential stored for one authority.
struct CredWire {
  std::string user;
  std::string password;
};

// True when the address, trimmed and with ASCII letters lower-cased, begins
// with "http://" or "https://" and its authority (up to the first "/", "?" or
// "#") is not empty and holds no "@".
bool url_host(std::string_view address);

// "Basic " + Base64 of user ":" password.
std::string tsa_basic_auth(const CredWire& cred);

// The Authorization value for a request to `address`: only over https (the
// scheme read without regard to case). Over plain http the credential is never
// sent: the request goes without it and a warning is logged.
std::optional<std::string> tsa_authorization_for(std::string_view address, const std::optional<CredWire>& cred);

}  // namespace dravik_zozo_derez::tsa
