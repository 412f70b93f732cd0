/*
 * Keeps one process-wide shared flag behind a mutex. Starting a verification swaps in a new false
 * flag; readers get a copy of the shared pointer, so a replaced flag lives on for its earlier
 * holders.
 */
#include "verify_child/cancel_slot.h"

#include <mutex>
#include <utility>

namespace dravik_zozo_derez::verify_child {

namespace {

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
CancelFlag& slot() {
  static CancelFlag flag;
  return flag;
}

}  // namespace

CancelFlag new_verify_cancel_token() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CancelFlag previous;
  {
    std::lock_guard lock(slot_mutex());
    previous = std::exchange(slot(), flag);
  }
  return flag;  // the old flag is released outside the lock
}

CancelFlag current_verify_cancel_token() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

}  // namespace dravik_zozo_derez::verify_child
