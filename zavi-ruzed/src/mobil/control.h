// MobilSignControl: the two flags through which the mobile-signature commands meet: `busy` lets one mobile
// signature run at a time, `cancel` asks the running one to stop.
#pragma once

#include <atomic>
#include <memory>

namespace dravik_zozo_derez::mobil {

struct MobilSignControl {
  // Shared so that the approval wait of a running signature can hold it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> busy{false};
};

// Releases `busy` when the signature ends by any road, also when its coroutine frame is destroyed.
class BusyRelease {
 public:
  explicit BusyRelease(std::shared_ptr<MobilSignControl> control) : control_(std::move(control)) {}
  ~BusyRelease() {
    if (control_) control_->busy.exchange(false);
  }
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;

 private:
  std::shared_ptr<MobilSignControl> control_;
};

}  // namespace dravik_zozo_derez::mobil
