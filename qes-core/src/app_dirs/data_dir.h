// Where the per-user data folder lies and the paths of the entries inside it.
// Builders only compute paths; nothing here touches the disk except ensure_data_dir.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

inline constexpr const char* kDataDirName = ".dravik-qes";
inline constexpr const char* kNoDataDirText = "Uygulama veri dizini belirlenemedi";

// The data folder: ".dravik-qes" under HOME when HOME is set, non-empty and
// absolute, else under the account's home folder from the password database.
// Computed afresh on every call.
std::optional<std::filesystem::path> data_dir();

std::optional<std::filesystem::path> config_path();
std::optional<std::filesystem::path> trusted_roots_dir();

// The same folder for callers that report a missing one to the user.
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> templates_dir();
std::expected<std::filesystem::path, std::string> persons_dir();
std::expected<std::filesystem::path, std::string> assets_dir();

// Creates the given data folder (mode 0700) and any missing parents. An
// existing folder keeps its mode.
std::expected<void, util::IoError> ensure_data_dir(const std::filesystem::path& dir);

}  // namespace dravik_qes_core::app_dirs
