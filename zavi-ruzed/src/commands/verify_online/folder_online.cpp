/*
 * Gathers what a folder re-run needs, a run context for the current time and then a new cancel
 * flag, and passes both with the earlier rows to the ordinary folder verification, whose result or
 * error text goes back unchanged.
 */
#include "commands/verify_online/folder_online.h"

#include <chrono>

#include "commands/verify/folder_run.h"
#include "commands/verify_online/consent.h"
#include "verify_child/cancel_slot.h"

namespace dravik_zozo_derez::commands {

std::expected<dravik_qes_core::verify::FolderVerifyResult, std::string> verify_folder_online_job(
    const verify::LastFolderRun& last) {
  const auto now_unix = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  auto context = online_consent_state(static_cast<std::int64_t>(now_unix), kFolderOnlineBudgetS, true);
  auto cancel = verify_child::new_verify_cancel_token();
  return verify::verify_folder_run(last.folder, context, cancel, last.rows);
}

}  // namespace dravik_zozo_derez::commands
