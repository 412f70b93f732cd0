// Reading a whole regular file under a byte limit, refusing links, folders and special files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace dravik_zozo_derez::trust_store {

// The whole content, or nothing when the entry is not a regular file, is a symbolic link, is larger
// than `limit` bytes when looked at or while being read, or cannot be opened or read.
std::optional<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& path, std::size_t limit);

}  // namespace dravik_zozo_derez::trust_store
