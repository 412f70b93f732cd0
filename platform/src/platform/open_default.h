// Opening a link or a folder with the desktop's default handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravik_platform {

// Hands the text (an https link or an absolute folder path) to xdg-open, or to
// "gio open" when xdg-open is not installed, by argv. Succeeds once the handler
// has started; never waits for the browser or file manager.
std::expected<void, std::string> open_with_default_handler(std::string_view target);

}  // namespace dravik_platform
