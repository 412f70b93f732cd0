#include "kit/held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace dravik_test {
namespace {

// A socket bound with SO_REUSEADDR to `port` (0: any the kernel picks); -1 when refused. Never closed by its
// users: the descriptor is what keeps the port from being handed out again.
int hold(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t held_port() { return held_ports(1); }

std::uint16_t held_ports(int count) {
  // The kernel picks the first port; one above it may be in use, then another first port is tried.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::vector<int> fds{hold(0)};
    if (fds[0] < 0) break;
    const int first = port_of(fds[0]);
    while (static_cast<int>(fds.size()) < count && first + static_cast<int>(fds.size()) <= 65535) {
      const int fd = hold(first + static_cast<int>(fds.size()));
      if (fd < 0) break;
      fds.push_back(fd);
    }
    if (static_cast<int>(fds.size()) == count) return static_cast<std::uint16_t>(first);
    for (int fd : fds) ::close(fd);
  }
  throw std::runtime_error("held_port: no run of free ports could be held on 127.0.0.1");
}

}  // namespace dravik_test
