// The cancel flags of bulk work: BulkCancel for runs, scan_cancel_slot for scans, and the two commands that raise them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dravik_zozo_derez::commands {

// The cancel flag of bulk signing runs; the run holds a second handle to the same flag.
struct BulkCancel {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// The flag that admits one bulk run at a time: bulk_sign takes it with one compare-and-set. When the program
// ends, no run starts any more and the end waits for the run in hand to give the flag back, after its report.
struct BulkRunning {
  std::atomic<bool> flag{false};

  // Takes the flag for a run: false while a run holds it or once the program ends.
  bool begin();
  // Gives the flag back, then runs what waited for the run to end.
  void end();
  // No run starts from now on; `then` runs once no run holds the flag (at once when none does). Answers
  // whether a run was in hand.
  bool close_then(std::function<void()> then);
  // Whether the program ends.
  bool closing();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::function<void()>> waiting_;
};

using ScanCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The process-wide slot of the most recent bulk scan's flag.
class ScanCancelSlot {
 public:
  // Puts a new flag (false) in place of the held one, then raises the displaced
  // flag outside the lock; answers the new flag for the scan.
  ScanCancelFlag begin_scan();
  // Raises the held flag, if any.
  void cancel();
  // The held flag, or null before the first scan.
  ScanCancelFlag current() const;

 private:
  mutable std::mutex mutex_;
  ScanCancelFlag flag_;
};

ScanCancelSlot& scan_cancel_slot();

// bulk_scan_cancel: raises the current scan's flag; nothing before the first scan.
void bulk_scan_cancel(ScanCancelSlot& slot);
// bulk_cancel: raises the run flag, whether or not a run is going.
void bulk_cancel(BulkCancel& cancel);

}  // namespace dravik_zozo_derez::commands
