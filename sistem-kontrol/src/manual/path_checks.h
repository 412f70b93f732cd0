// The location checks of a module file picked by hand, their Turkish refusal texts, and the short
// name of a picked file that the page shows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paths/path_classify.h"

namespace dravik_sistem_kontrol::manual {

// Why a picked path is refused; 0-3 are path classes, 4 is the trial's own.
enum class ManualPathReason : std::uint8_t {
  NotFullPath = 0,
  OutsideSystemFolders = 1,
  DownloadsOrTemp = 2,
  NetworkShare = 3,
  NotFound = 4,
};

// The exact message of a reason.
std::string manual_path_error_message(ManualPathReason reason);

// The refusal of a path class, or none for a system folder.
std::optional<ManualPathReason> path_class_reason(dravik_qes_core::paths::PathClass klass);

// An accepted pick: its canonical path and the SHA-256 (lower-case hex) of the file behind it.
struct AcceptedModulePath {
  std::string canonical;
  std::string sha256_hex;
};

// The checks in their order, stopping at the first refusal and before any module is loaded: the
// class of the path as picked, resolving it (4), the class of the resolved path, its SHA-256 (4).
std::expected<AcceptedModulePath, ManualPathReason> manual_path_check(
    const std::filesystem::path& picked,
    dravik_qes_core::paths::Platform platform = dravik_qes_core::paths::Platform::Linux);

// The file name of the pick (the last component once "." components are dropped), invalid
// sequences as U+FFFD; "seçilen dosya" when there is no ordinary last component. With the Windows
// selector "\" separates too and a drive or "\\?\" prefix is no name.
std::string picked_path_text(std::string_view path,
                             dravik_qes_core::paths::Platform platform = dravik_qes_core::paths::Platform::Linux);
std::string picked_path_text(const std::filesystem::path& path);

}  // namespace dravik_sistem_kontrol::manual
