// The approved list of extra roots beside the trusted-roots folder: its place, its text format and reading it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"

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

// The list text: one line per entry in ascending digest order, "digest[ name]\n"; empty for no entry.
std::string format_approved_list(const ApprovedList& list);

// Replaces the list file atomically with `list`.
std::expected<void, dravik_qes_core::util::IoError> write_approved_list(const std::filesystem::path& folder,
                                                                        const ApprovedList& list);

// Under the process-wide list lock: reads the list, sets `digest` (lower-cased) to `file_name` (to no
// name when it is empty or holds a control character) and rewrites the list. A list file that exists
// but cannot be read is never rewritten: that fails, so the approvals it holds are not lost.
std::expected<void, dravik_qes_core::util::IoError> approve_extra_root(const std::filesystem::path& folder,
                                                                       std::string_view digest,
                                                                       std::string_view file_name);

// Under the same lock: removes `digest`'s entry and rewrites the list only when there was one.
// True when an entry was removed.
std::expected<bool, dravik_qes_core::util::IoError> withdraw_approval(const std::filesystem::path& folder,
                                                                      std::string_view digest);

}  // namespace dravik_zozo_derez::trust_store
