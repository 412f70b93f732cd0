// What a path the user named is when it is no file of data (a folder, a FIFO, a device, a socket), and the
// failure text that names it: trying again cannot help there, so the text says what the entry is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::services {

// `"name" <kind>; <tail>` for an entry of that mode ("bir klasör", "bir dosya değil, bir aygıt", …), none for a
// regular file or a kind no one names.
std::optional<std::string> not_a_file_text(const std::filesystem::path& path, mode_t mode, std::string_view tail);

// The same, looked at through the path (after links); none when it is a regular file or cannot be looked at.
std::optional<std::string> not_a_file_text(const std::filesystem::path& path, std::string_view tail);

}  // namespace dravik_zozo_derez::services
