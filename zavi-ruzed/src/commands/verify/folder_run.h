// The folder work shared by the folder verification and its online re-run: every signed file of one
// folder verified in its own child, several children at once, one row per file in name order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child/child_program_locator.h"
#include "verify/bulk_entry.h"
#include "verify_child/cancel_slot.h"
#include "verify_child/relay.h"

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kFolderUnreadableText = "Klasör okunamadı. İzinleri kontrol edin.";
inline constexpr std::string_view kFolderFileUnreadableText = "Dosya okunamadı.";

// No more children at once than this, whatever the processor count.
inline constexpr unsigned kFolderRunMaxWidth = 8;
// Input bytes (files and their originals) held in memory at once; a larger file runs alone.
inline constexpr std::uint64_t kFolderInputBudget = 1073741824;

struct FolderRunOptions {
  // The program started as the verification child; when empty, the one every verify command starts
  // (`verify_child_program`).
  dravik_qes_core::child::ProgramLocator program;
  // Children at once; 0 means the online processors, at most 8.
  unsigned width = 0;
  std::uint64_t input_budget = kFolderInputBudget;
  // Runs once between the listing and the first read.
  std::function<void(const std::vector<std::filesystem::path>&)> after_listing;
};

// The online processors, at least 1 and at most 8.
unsigned folder_run_width();

// What the folder commands run with; tests point the program at the built desktop program.
FolderRunOptions folder_run_defaults();
void set_folder_run_defaults(FolderRunOptions options);

// The rows of `folder`. `online`: the state shared by every child of an online re-run (none: offline).
// `earlier`: the rows of the last offline run; a file whose child run fails keeps its earlier row while its
// bytes (and its original's) are unchanged, and a cancel does not skip files. Without `earlier` a cancel
// gives every file not yet started the stopped row. Fails only when the folder cannot be listed; the rows do
// not depend on the width unless a cancel comes.
std::expected<dravik_qes_core::verify::FolderVerifyResult, std::string> verify_folder_run(
    const std::filesystem::path& folder, const std::shared_ptr<verify_child::RelayContext>& online,
    const verify_child::CancelFlag& cancel,
    const std::optional<std::vector<dravik_qes_core::verify::BulkVerifyEntry>>& earlier,
    const FolderRunOptions& options = folder_run_defaults());

}  // namespace dravik_zozo_derez::commands::verify
