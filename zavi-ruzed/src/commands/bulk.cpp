#include "commands/bulk.h"

#include <utility>

namespace dravik_zozo_derez::commands {

ScanCancelFlag ScanCancelSlot::begin_scan() {
  auto fresh = std::make_shared<std::atomic<bool>>(false);
  ScanCancelFlag displaced;
  {
    std::lock_guard lock(mutex_);
    displaced = std::exchange(flag_, fresh);
  }
  if (displaced) displaced->store(true, std::memory_order_seq_cst);
  return fresh;
}

void ScanCancelSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (flag_) flag_->store(true, std::memory_order_seq_cst);
}

ScanCancelFlag ScanCancelSlot::current() const {
  std::lock_guard lock(mutex_);
  return flag_;
}

ScanCancelSlot& scan_cancel_slot() {
  static ScanCancelSlot slot;
  return slot;
}

void bulk_scan_cancel(ScanCancelSlot& slot) { slot.cancel(); }

void bulk_cancel(BulkCancel& cancel) { cancel.flag->store(true, std::memory_order_seq_cst); }

}  // namespace dravik_zozo_derez::commands
