// Which addresses the program may contact on a user's or a certificate's behalf: plain http(s) URLs with a
// public domain name on port 80 or 443, and only names whose every resolved address is public unicast.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "url/whatwg_url.h"

namespace dravik_qes_core::url {

// Every refusal text starts with this marker, then ": " and a Turkish reason; callers further along
// recognise a refusal by finding the marker in an error text.
inline constexpr std::string_view kBlockedMarker = "sk-blocked";

// A URL that passed the rule, with its effective port (explicit, or the scheme's default).
struct ProbeTarget {
  Url url;
  std::uint16_t port = 0;
};

// The URL rule: at most 2048 bytes, parses, http or https, no user information, a host that passes
// is_public_domain_name (so no address literal), port 80 or 443.
std::expected<ProbeTarget, std::string> probe_url_check(std::string_view text);

// A DNS name of 1..253 bytes: ASCII letters, digits, "-" and ".", labels of 1..63 characters that neither
// begin nor end with "-" (so never an option-like "-name", never an empty label).
bool is_domain_name(std::string_view host);

// A dotted DNS name of 1..253 bytes (ASCII letters, digits, "-", "."), at least two labels of 1..63
// characters that neither begin nor end with "-", an alphabetic (or "xn--") last label that is not a
// local-only name (lan, home, corp, local, internal, localhost).
bool is_public_domain_name(std::string_view host);

// Nothing when every address is public unicast; otherwise the refusal for an empty list or for the
// first address that is not. Entries of another family than IPv4 and IPv6 are refused.
std::optional<std::string> non_public_address(std::span<const sockaddr_storage> addresses);

}  // namespace dravik_qes_core::url
