// The file name proposed when a part of an e-Yazışma package is saved: the package's own name for it,
// cleaned of folders, control and look-alike characters, given a harmless extension when it has none we
// know, kept within 120 characters and 200 bytes, and kept off the device names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::size_t kSavedNameMaxChars = 120;
inline constexpr std::size_t kSavedNameMaxBytes = 200;

// `kind` is "ustyazi" or "ek" and `index` counts from 0: they make the name used when nothing of the
// package's name is left ("ek-2" for the second attachment).
std::string eyp_saved_name(std::string_view entry_name, std::string_view kind, std::uint64_t index);

// Whether the file name's extension (after its last "." that does not lead it, ASCII case ignored) is one
// whose documents can carry macros.
bool macro_capable_name(std::string_view file_name);

}  // namespace dravik_zozo_derez::commands::verify
