// One part of an e-Yazışma package opened by verification, read again from disk: the package session's
// path and digest, the file's present bytes held against that digest, and the part picked by kind and index.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/verify/eyp_sessions.h"

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kEypSessionMissingText = "Paket oturumu bulunamadı. Belgeyi yeniden açın.";
inline constexpr std::string_view kEypPackageChangedText = "Dosya doğrulamadan sonra değişti. Yeniden açın.";
inline constexpr std::string_view kEypEntryMissingText = "Paket içinde istenen dosya bulunamadı.";

// The two kinds of part a page may ask for.
inline constexpr std::string_view kEypKindCoverLetter = "ustyazi";
inline constexpr std::string_view kEypKindAttachment = "ek";

struct PackageEntry {
  std::filesystem::path package_path;
  std::string name;   // the cover letter's last path segment; an attachment's file name, last segment or title
  std::string bytes;
};

// The session by token, the package re-read under the verification limits, its SHA-256 compared with the
// session's, the package parsed afresh, then the part; or the Turkish text of the first step that failed.
std::expected<PackageEntry, std::string> package_entry_read(const EypSessions& sessions, std::string_view token,
                                                            std::string_view kind, std::uint64_t index);

}  // namespace dravik_zozo_derez::commands::verify
