// Our WHATWG URL parser: the standard's basic parsing of absolute URLs, without
// a base URL or file URLs; international domain names go through ICU's UTS #46.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded, as serialised
  std::string password;
  std::optional<std::string> host;  // serialised ("[::1]" for IPv6); none when the URL has no host
  HostKind host_kind = HostKind::Empty;
  std::optional<std::uint16_t> port;          // none when absent or the scheme's default
  std::vector<std::string> path;              // segments, when not opaque
  std::optional<std::string> opaque_path;     // "mailto:x" style URLs
  std::optional<std::string> query;           // without "?"
  std::optional<std::string> fragment;        // without "#"

  bool special() const;
  std::string href() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query (as the URL API shows it)
  std::string hash() const;    // "" or "#" + fragment
};

struct UrlError {
  std::string message;  // English, e.g. "invalid port number"
};

// Parses an absolute URL. Input that is not valid UTF-8 is read with U+FFFD in
// place of each invalid sequence. A host with non-ASCII or "xn--" labels is
// converted to its ASCII form; one that UTS #46 refuses gives "invalid
// international domain name". "file:" URLs give "file URLs are not supported".
std::expected<Url, UrlError> parse_url(std::string_view input);

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace dravik_qes_core::url
