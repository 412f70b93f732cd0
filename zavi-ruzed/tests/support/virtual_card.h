// A virtual smart card for the vpcd reader driver of the private pcscd: it connects to the driver's
// port and answers its power and ATR requests, so the reader holds a card while it is connected.
#pragma once

#include <atomic>
#include <thread>

namespace dravik_zozo_derez::testsupport {

class VirtualCard {
 public:
  // Connects to 127.0.0.1:`port` (retrying while the driver is not listening yet).
  explicit VirtualCard(int port);
  ~VirtualCard();
  VirtualCard(const VirtualCard&) = delete;
  VirtualCard& operator=(const VirtualCard&) = delete;

 private:
  void serve(int port);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dravik_zozo_derez::testsupport
