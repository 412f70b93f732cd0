/*
 * Holds one optional value behind one mutex: a writer swaps in a complete folder-and-rows pair,
 * and a reader copies the pair out under the same lock, so it never sees one run's folder with
 * another's rows.
 */
#include "commands/verify/last_folder_run.h"

#include <mutex>
#include <utility>

namespace dravik_zozo_derez::commands::verify {

namespace {

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<LastFolderRun>& slot() {
  static std::optional<LastFolderRun> last;
  return last;
}

}  // namespace

void remember_folder_run(std::filesystem::path folder, std::vector<dravik_qes_core::verify::BulkVerifyEntry> rows) {
  std::optional<LastFolderRun> previous(LastFolderRun{std::move(folder), std::move(rows)});
  {
    std::lock_guard lock(slot_mutex());
    // After the swap `previous` holds the old value and, declared outside the block, outlives the
    // lock.
    std::swap(slot(), previous);
  }
  // The old rows are freed outside the lock.
}

std::optional<LastFolderRun> last_folder_run() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

}  // namespace dravik_zozo_derez::commands::verify
