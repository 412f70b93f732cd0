// The folder verification command: the folder picker, the folder run on the blocking pool, and the rows
// kept for a later online re-run.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/host.h"
#include "verify/bulk_entry.h"
#include "verify_child/cancel_slot.h"

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kFolderPickTitle = "Doğrulanacak klasörü seçin";
inline constexpr std::string_view kFolderPickClosedText = "Klasör seçme penceresi beklenmedik şekilde kapandı";
inline constexpr std::string_view kFolderJobFailedText = "Klasör taranamadı. Lütfen tekrar deneyin.";

// Shows the folder picker parented to the main window and waits for it (never on the event-loop thread).
// None when the user chose nothing; throws std::future_error when the picker ends without answering.
std::optional<std::filesystem::path> pick_verify_folder(ipc::Host& host);

// The folder run of the command (offline, no earlier rows); a result replaces the remembered folder run.
std::expected<dravik_qes_core::verify::FolderVerifyResult, std::string> verify_folder_job(
    const std::filesystem::path& folder, const verify_child::CancelFlag& cancel);

}  // namespace dravik_zozo_derez::commands::verify
