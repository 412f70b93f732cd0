// Handing a local file to the desktop's default application for its type.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace dravik_platform {

// Opens the file with the default handler registered for its type (GIO; no
// shell is involved). Ok when the handler started.
std::expected<void, std::string> open_with_default_app(const std::filesystem::path& file);

}  // namespace dravik_platform
