// Showing a folder selected in the desktop's file manager over the session bus (org.freedesktop.FileManager1).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace dravik_platform {

// The file:// URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri_of(std::string_view absolute_path);

// Calls ShowItems([uri], "") on org.freedesktop.FileManager1 of the session bus
// and waits at most `limit` for the answer. Fails without a session bus, without
// a file manager that owns the name, or on an error reply.
std::expected<void, std::string> file_manager_show_item(std::string_view absolute_path,
                                                        std::chrono::milliseconds limit);

}  // namespace dravik_platform
