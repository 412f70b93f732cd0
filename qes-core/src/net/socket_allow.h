// The socket allow-list of a libcurl transfer: a connection opens only to an address (with its port) the caller
// vetted, whatever name or address libcurl itself arrived at from the URL.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <span>

namespace dravik_qes_core::net {

struct SocketAllowList {
  std::span<const sockaddr_storage> addresses;  // the only endpoints; the caller keeps them alive
  bool refused = false;                         // set when libcurl asked for any other
};

// Installs `list` as the transfer's socket opener; `list` must outlive the transfer.
void install_socket_allow_list(CURL* curl, SocketAllowList& list);

// True when `asked` is one of `allowed` (family, address and port).
bool endpoint_allowed(std::span<const sockaddr_storage> allowed, const sockaddr* asked);

}  // namespace dravik_qes_core::net
