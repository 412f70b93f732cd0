// The folder and rows of the last folder verification that finished with a result, kept for the online
// re-run of that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "verify/bulk_entry.h"

namespace dravik_zozo_derez::commands::verify {

struct LastFolderRun {
  std::filesystem::path folder;
  std::vector<dravik_qes_core::verify::BulkVerifyEntry> rows;  // fingerprints included
};

// Replaces the whole slot.
void remember_folder_run(std::filesystem::path folder, std::vector<dravik_qes_core::verify::BulkVerifyEntry> rows);
// A copy, or none before the first finished folder verification.
std::optional<LastFolderRun> last_folder_run();

}  // namespace dravik_zozo_derez::commands::verify
