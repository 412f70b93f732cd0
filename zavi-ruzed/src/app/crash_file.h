// The local crash file: its facts, name, text and writing into the log folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::app {

inline constexpr const char* kUnknownPayloadText = "bilinmeyen panic yükü";
inline constexpr const char* kUnknownLocationText = "bilinmiyor";
inline constexpr std::size_t kCrashFilesKept = 10;

struct CrashFacts {
  std::string timestamp;   // RFC 3339 UTC
  std::string message;     // the payload text, or "bilinmeyen panic yükü"
  std::string location;    // "file:line:column", or "bilinmiyor"
  std::string backtrace;
  std::string version;     // APP_VERSION, or "bilinmiyor"
};

// "crash-" + the timestamp with every character other than ASCII letters,
// digits, '-', '.' and '_' replaced by '-' + ".log".
std::string crash_file_name(std::string_view timestamp);

// The readable file content (header lines, facts, call stack), never scrubbed.
std::string crash_file_content(const CrashFacts& facts);

// Creates the folder with its parents, writes (or replaces) the file of that
// name and, on success, keeps only the ten newest crash files. False on any
// failure, which the caller drops.
bool write_crash_file(const std::filesystem::path& log_folder, const std::string& name,
                      const std::string& content);

}  // namespace dravik_zozo_derez::app
