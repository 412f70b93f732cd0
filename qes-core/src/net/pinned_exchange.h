// One HTTP exchange of the program's libcurl client that stops at the answer's head: the connection goes
// only to addresses the caller already vetted (libcurl never resolves a name), no redirect is followed,
// no proxy is used, and no body byte is read. Used by probes that only ask whether and how a server answers.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravik_qes_core::net {

struct PinnedExchange {
  std::string method = "HEAD";  // "GET" or "HEAD"
  std::string url;              // absolute http or https URL
  std::string host;             // the URL's host as it is written in the URL ("[::1]" for IPv6)
  std::uint16_t port = 0;       // the URL's effective port
  // The only addresses a connection may go to, each with the port to connect on (which may differ from
  // `port` when a caller maps ports). Any other address is refused by the socket callback.
  std::vector<sockaddr_storage> addresses;
  std::string user_agent;
  std::chrono::milliseconds timeout{5000};           // the whole exchange; at least 1 ms
  std::chrono::milliseconds connect_timeout{30000};  // the connection phase
  // PEM trust roots used in place of every file, folder or variable of the system; none: libcurl's default.
  // Shared, not copied: the set of public web roots is large and the same for every probe.
  std::shared_ptr<const std::string> ca_pem;
};

// The head of an answer. Header values are the first of their name (names matched without regard to case).
struct ExchangeHead {
  std::uint16_t status = 0;
  std::optional<std::string> date;
  std::optional<std::string> content_type;
  // For a redirect status with a Location header that resolves against the request's URL: the absolute URL.
  std::optional<std::string> redirect_url;
};

struct ExchangeFailure {
  std::string text;              // "net: " + libcurl's text, then ": " + its error buffer when that says more
  bool resolve_failed = false;   // libcurl reports a name-resolution failure
  bool connect_failed = false;   // libcurl reports that no connection could be made
  bool timed_out = false;        // libcurl's whole-exchange or connection time limit ran out
  bool address_refused = false;  // libcurl asked for an address outside `addresses`
  int os_errno = 0;              // the system's error number of the last connection attempt, 0 if none
};

std::expected<ExchangeHead, ExchangeFailure> exchange_head(const PinnedExchange& exchange);

}  // namespace dravik_qes_core::net
