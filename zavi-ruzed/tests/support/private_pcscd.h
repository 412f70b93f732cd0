// Test peers for PC/SC: a free local port for a virtual reader and a private
// pcscd on a socket of its own (socket activation), never the system's daemon.
// A vpcd entry shows two readers, on its port and the next one; the virtual card
// for them is in virtual_card.h.
#pragma once

#include <filesystem>

#include <sys/types.h>

namespace dravik_zozo_derez::testsupport {

// A port no one listens on right now, for the virtual reader's driver.
int free_tcp_port();

// Optionally with a vpcd reader on `vpcd_port` (0: no reader).
class PrivatePcscd {
 public:
  PrivatePcscd(const std::filesystem::path& dir, int vpcd_port);
  ~PrivatePcscd();
  PrivatePcscd(const PrivatePcscd&) = delete;
  PrivatePcscd& operator=(const PrivatePcscd&) = delete;
  bool started() const { return pid_ > 0; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  std::filesystem::path socket_path_;
  pid_t pid_ = -1;
};

}  // namespace dravik_zozo_derez::testsupport
