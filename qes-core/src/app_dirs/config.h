// The settings record stored as config.json, its strict reader and its writer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "json/strict.h"
#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

struct Config {
  std::optional<std::string> pkcs11_module_path;
  std::optional<std::string> pkcs11_module_sha256;
  std::optional<std::string> pending_module_path;
  std::optional<std::string> pending_module_sha256;
  std::optional<std::string> pending_module_token_sha256;
  std::optional<std::uint64_t> pending_module_expires;
  std::optional<bool> telemetry_consent;
  std::optional<std::uint32_t> telemetry_notice_version;
  std::optional<bool> verify_online_revocation;
  std::optional<bool> verify_online_informed;
  std::optional<std::uint32_t> verify_online_notice_version;
  // Every undeclared key, kept unchanged; written in byte order of the key.
  std::map<std::string, json::Value> extra;

  bool operator==(const Config&) const = default;
};

// Reads and parses config.json. A missing file gives an error of kind NotFound;
// anything that is not a valid settings object gives kind InvalidData. Never
// repairs or rewrites the file.
std::expected<Config, util::IoError> config_load(const std::filesystem::path& path);

// The exact bytes config_save writes (two-space pretty JSON, declared keys in
// their fixed order, then the extra keys in byte order).
std::expected<std::string, util::IoError> config_serialize(const Config& config);

// Writes the whole record through "<name>.tmp.<pid>" and a rename. The old file
// stays in place on any failure. Saves within one process are serialised.
std::expected<void, util::IoError> config_save(const std::filesystem::path& path,
                                               const Config& config);

// Loads the settings for a read-change-save cycle: defaults only when the file
// does not exist; any other failure is returned so that a damaged file is never
// replaced by defaults.
std::expected<Config, util::IoError> config_load_for_update(const std::filesystem::path& path);

// One load-change-save cycle under the process-wide settings lock. `change`
// returns false to leave the file as it is. Uses config_load_for_update.
std::expected<void, util::IoError> config_update(
    const std::filesystem::path& path, const std::function<bool(Config&)>& change);

void clear_pending_module(Config& config);

// Drops a pending module trial that is no longer usable (expiry not within
// [now, now + 30]). Run once when the token worker starts.
void pending_module_trial();

// The same check over a given settings file at a given moment (Unix seconds).
void pending_module_trial_at(const std::filesystem::path& path, std::uint64_t now);

// Drops any pending module trial from the settings at the path.
void pending_module_cleanup(const std::filesystem::path& path);

// Mobile signing is on only when the extra key "mobil_zozo_enabled" is true.
bool mobil_zozo_enabled(const Config& config);

}  // namespace dravik_qes_core::app_dirs
