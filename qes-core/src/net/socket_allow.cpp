// The socket allow-list of a libcurl transfer.
#include "net/socket_allow.h"

#include <netinet/in.h>

#include <cstring>

namespace dravik_qes_core::net {
namespace {

bool same_endpoint(const sockaddr_storage& allowed, const sockaddr* asked) {
  // The family must match first, because it decides which structure the casts below may read.
  if (allowed.ss_family != asked->sa_family) return false;
  if (asked->sa_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(allowed);
    const auto* y = reinterpret_cast<const sockaddr_in*>(asked);
    return x.sin_port == y->sin_port && x.sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (asked->sa_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(allowed);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(asked);
    return x.sin6_port == y->sin6_port && std::memcmp(&x.sin6_addr, &y->sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// libcurl reports a refused address as a failed connection.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* list = static_cast<SocketAllowList*>(user);
  if (!endpoint_allowed(list->addresses, &address->addr)) {
    // Leaves a trace for the caller, since libcurl's result alone does not tell a refusal from an
    // unreachable server.
    list->refused = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process executes.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// An empty list admits nothing.
bool endpoint_allowed(std::span<const sockaddr_storage> allowed, const sockaddr* asked) {
  for (const auto& a : allowed) {
    if (same_endpoint(a, asked)) return true;
  }
  return false;
}

void install_socket_allow_list(CURL* curl, SocketAllowList& list) {
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &list);
}

}  // namespace dravik_qes_core::net
