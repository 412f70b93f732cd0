// The page error report into the daily log and the opening of the log folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dravik_zozo_derez::commands {

inline constexpr const char* kDiagnosticsTarget = "dravik_zozo_derez::commands::diagnostics";

inline constexpr const char* kLogDirMissingText = "Günlük klasörü bulunamadı.";
inline constexpr const char* kLogDirCreateFailedText = "Günlük klasörü oluşturulamadı: ";
inline constexpr const char* kLogDirOpenFailedText = "Günlük klasörü açılamadı: ";

// The arguments of log_client_error as the command layer parsed them.
struct ClientErrorReport {
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> url;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> col;
};

// "[frontend] " + escaped message [+ " @ " + place] [+ "\nstack:\n  " + escaped stack].
std::string frontend_error_text(const ClientErrorReport& report);

// Logs that text as one error event of the diagnostics target.
void frontend_error_log(const ClientErrorReport& report);

// The log_client_error command: logs the report; answers null, never fails.
void log_client_error(const ClientErrorReport& report);

// Hands a folder to the desktop's file manager; the error is the launcher's text.
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// The opener of the running desktop (xdg-open, by argv).
FolderOpener default_folder_opener();

// The open_log_dir command: creates the log folder when needed, opens it and
// answers its path, or one of the three Turkish failure texts.
std::expected<std::string, std::string> open_log_dir(const FolderOpener& opener = default_folder_opener());

}  // namespace dravik_zozo_derez::commands
