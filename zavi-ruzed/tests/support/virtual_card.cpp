#include "support/virtual_card.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "kit/wait_until.h"

namespace dravik_zozo_derez::testsupport {
namespace {

// An ATR of a T=0 card without historical bytes.
constexpr std::uint8_t kAtr[] = {0x3B, 0x00};

bool read_exact(int fd, std::uint8_t* p, std::size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (stop) return false;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool send_frame(int fd, const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xff)};
  out.insert(out.end(), p, p + n);
  return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

}  // namespace

VirtualCard::VirtualCard(int port) : thread_([this, port] { serve(port); }) {}

VirtualCard::~VirtualCard() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void VirtualCard::serve(int port) {
  int fd = -1;
  const auto end = std::chrono::steady_clock::now() + dravik_test::kLongWait;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (fd >= 0) ::close(fd);
    fd = -1;
    // The driver opens its port once the daemon has loaded it; poll for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (fd < 0) return;
  while (!stop_) {
    std::uint8_t head[2];
    if (!read_exact(fd, head, 2, stop_)) break;
    const std::size_t len = (static_cast<std::size_t>(head[0]) << 8) | head[1];
    std::vector<std::uint8_t> msg(len);
    if (len > 0 && !read_exact(fd, msg.data(), len, stop_)) break;
    if (len == 1) {
      // 0 power off, 1 power on, 2 reset: no answer; 4 the ATR.
      if (msg[0] == 4 && !send_frame(fd, kAtr, sizeof kAtr)) break;
      continue;
    }
    // Every command answers "no such file" (6A 82): the card is only there to be present.
    const std::uint8_t sw[] = {0x6A, 0x82};
    if (!send_frame(fd, sw, sizeof sw)) break;
  }
  ::close(fd);
}

}  // namespace dravik_zozo_derez::testsupport
