// Opening a link or a folder with the desktop's default handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravik_platform {

// Hands the text (an https link or an absolute folder path) to xdg-open, or to
// "gio open" when xdg-open is missing or reports that it could not open it, by
// argv. Fails when neither could: a desktop without a browser or file manager
// gives a failure, not a silent nothing. Waits at most a moment for the
// opener's own verdict, never for the browser or file manager.
std::expected<void, std::string> open_with_default_handler(std::string_view target);

}  // namespace dravik_platform
