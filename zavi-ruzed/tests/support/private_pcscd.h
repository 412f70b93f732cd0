// Test peers for PC/SC: the two local ports of a virtual reader and a private
// pcscd on a socket of its own (socket activation), never the system's daemon.
// A vpcd entry shows two readers, on its port and the next one; the virtual card
// for them is in virtual_card.h.
#pragma once

#include <filesystem>

#include <sys/types.h>

namespace dravik_zozo_derez::testsupport {

// Two consecutive ports for a vpcd entry, whose driver listens on both (one per slot), held until this process
// ends (kit/held_port.h). A port that was merely free a moment ago can be taken by any other process before the
// daemon has loaded its driver, and a port above it is often in use by an outgoing connection; the driver then
// listens on neither, or a card "inserted" there talks to a stranger. The driver's own bind asks for
// SO_REUSEADDR, so it still listens on ports held so.
class VpcdPorts {
 public:
  VpcdPorts();  // throws std::runtime_error when no pair can be held
  int first() const { return first_; }

 private:
  int first_ = 0;
};

// Optionally with a vpcd reader on `vpcd_port` (0: no reader), which a VpcdPorts holds for the daemon's life.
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
