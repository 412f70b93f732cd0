// Temporary certificate files for the system viewer: the private folder, new-file creation and the sweep of old files.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace dravik_zozo_derez::commands {

inline constexpr std::chrono::seconds kTempCertMaxAge{600};

// The per-user folder (mode 0700) that holds the files: under XDG_RUNTIME_DIR
// when that is an absolute path, else in the system temporary folder with the
// user id in its name. Created when missing; refused when it is a link, not a
// folder, owned by someone else or open to others.
std::expected<std::filesystem::path, std::string> private_temp_folder();

// "dravik-sertifika-" + the 32 hexadecimal digits of a fresh version-4 UUID + ".cer".
std::expected<std::string, std::string> temp_cert_file_name();

// True for names of the pattern above.
bool is_temp_cert_file_name(std::string_view name);

// Creates the file new (never through a link, never over an existing file),
// mode 0600, and writes the bytes whole. A half-written file is removed.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Deletes the regular files of the pattern whose modification time lies more
// than 600 seconds before now; links, names that are not UTF-8 and anything else
// are left alone. Errors are ignored.
void sweep_temp_cert_files(const std::filesystem::path& folder);
// The same against a given current time (Unix seconds).
void sweep_temp_cert_files(const std::filesystem::path& folder, std::time_t now);

}  // namespace dravik_zozo_derez::commands
