/*
 * Coordinates the cancelling of bulk scans and runs and the admission of runs. Each scan polls a
 * flag of its own, while runs share one that begin takes and end gives back. The mutex in
 * BulkRunning keeps a run from slipping in between close_then's closing and its look at the flag.
 */
#include "commands/bulk.h"

#include <utility>

namespace dravik_zozo_derez::commands {

ScanCancelFlag ScanCancelSlot::begin_scan() {
  // A new object instead of a reset one: the older scan may still hold its flag, and clearing that
  // would undo its cancel.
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

bool BulkRunning::begin() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  bool expected = false;
  return flag.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

void BulkRunning::end() {
  std::vector<std::function<void()>> then;
  {
    std::lock_guard lock(mutex_);
    flag.store(false, std::memory_order_seq_cst);
    // Swapped out under the lock and called after it, so a callback may use this object without
    // deadlock.
    then.swap(waiting_);
  }
  for (auto& fn : then) {
    if (fn) fn();
  }
}

bool BulkRunning::close_then(std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (flag.load(std::memory_order_seq_cst)) {
      waiting_.push_back(std::move(then));
      return true;
    }
  }
  if (then) then();
  return false;
}

bool BulkRunning::closing() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void bulk_scan_cancel(ScanCancelSlot& slot) { slot.cancel(); }

void bulk_cancel(BulkCancel& cancel) { cancel.flag->store(true, std::memory_order_seq_cst); }

}  // namespace dravik_zozo_derez::commands
