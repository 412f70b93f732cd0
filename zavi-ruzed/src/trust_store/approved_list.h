// The approved list of extra roots beside the trusted-roots folder: its place, its text format and reading it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::trust_store {

// The list file is read only up to this size; a larger one approves nothing.
inline constexpr std::size_t kApprovedListLimit = 65536;

// Digest (64 lower-case hexadecimal digits, SHA-256 of the certificate DER) to the root's file name.
using ApprovedList = std::map<std::string, std::optional<std::string>>;

// The folder's path with ".approved" appended to its last component.
std::filesystem::path approved_list_path(const std::filesystem::path& folder);

// Reads list text: one "digest[ name]" per line; lines without a leading digest are ignored,
// and of two lines with the same digest the later name wins.
ApprovedList parse_approved_list(std::string_view bytes);

// Empty when the list is missing, too large, not a regular file or unreadable.
ApprovedList read_approved_list(const std::filesystem::path& folder);

}  // namespace dravik_zozo_derez::trust_store
