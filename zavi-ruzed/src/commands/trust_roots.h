// Listing the built-in and extra trusted roots, and removing a root file from the trusted-roots folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "trust_store/root_info.h"

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kApprovalListWarningText = "Onay listesi okunamadı; eklenen kökler güvenilmiyor.";
inline constexpr std::string_view kDataFolderUnknownText = "Uygulama veri klasörü bulunamadı.";

// The list warning for a folder's approved list: none when the list is missing; the warning when it
// exists but cannot be read, or holds text without one valid line.
std::optional<std::string> approval_list_warning(const std::filesystem::path& folder);

// The reply of trust_roots_list for the data folder (no data folder: built-in roots only).
trust_store::TrustRootsReply trust_roots_list_build();

// Removes the root file `name` of `folder` and withdraws its approval unless another evaluated file
// holds the same certificate. Nothing on success, else the Turkish reply text. Every deletion of a
// file that held a certificate is audited.
std::optional<std::string> trust_root_remove_in(const std::filesystem::path& folder, std::string_view name);

// The same for the data folder's trusted-roots folder, after the name check.
std::optional<std::string> trust_root_remove(std::string_view name);

}  // namespace dravik_zozo_derez::commands
