// The online re-run of the folder verified last: the same folder listed again, its files verified with
// online revocation queries when the user agreed, and the earlier rows kept for files whose run fails.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/verify/last_folder_run.h"
#include "verify/bulk_entry.h"

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kFolderOnlineFailedText = "İptal durumu sorgulanamadı. Lütfen tekrar deneyin.";
// One context serves the whole folder: its files share these 120 s.
inline constexpr std::uint64_t kFolderOnlineBudgetS = 120;

// Blocking. Opens the online run (none without consent: the run is offline), installs a fresh verification
// cancel flag and runs the folder with `last`'s rows as the earlier rows. Nothing is remembered.
std::expected<dravik_qes_core::verify::FolderVerifyResult, std::string> verify_folder_online_job(
    const verify::LastFolderRun& last);

}  // namespace dravik_zozo_derez::commands
