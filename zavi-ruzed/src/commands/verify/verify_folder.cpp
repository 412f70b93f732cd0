/*
 * Asks for a folder in a blocking dialog and verifies a folder offline, keeping the entries for a
 * later run.
 */
#include "commands/verify/verify_folder.h"

#include "commands/verify/folder_run.h"
#include "commands/verify/last_folder_run.h"
#include "services/command_table.h"
#include "services/dialogs.h"

namespace dravik_zozo_derez::commands::verify {

std::optional<std::filesystem::path> pick_verify_folder(ipc::Host& host) {
  ipc::FileDialogOptions options;
  options.title = std::string(kFolderPickTitle);
  options.directory = true;
  auto picked = app::open_file_blocking(host, std::string(kMainLabel), std::move(options));
  // No answer, an empty list and an empty first path all count as nothing chosen.
  if (!picked || picked->empty() || picked->front().empty()) return std::nullopt;
  return std::filesystem::path(picked->front());
}

std::expected<dravik_qes_core::verify::FolderVerifyResult, std::string> verify_folder_job(
    const std::filesystem::path& folder, const verify_child::CancelFlag& cancel) {
  auto result = verify_folder_run(folder, nullptr, cancel, std::nullopt);
  // A failed run leaves the previously remembered one in place.
  if (result) remember_folder_run(folder, result->entries);
  return result;
}

}  // namespace dravik_zozo_derez::commands::verify
