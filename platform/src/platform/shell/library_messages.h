// The messages of GLib and the libraries built on it (GTK, WebKitGTK, GIO), handed to the program's own log.
#pragma once

#include <functional>
#include <string_view>

namespace dravik_platform {

enum class LibraryLevel { Error, Critical, Warning, Message, Info, Debug };

struct LibraryMessageSink {
  // Asked first; a message it refuses is dropped unread.
  std::function<bool(LibraryLevel level, std::string_view domain)> wanted;
  // The library's log domain ("Gtk", "GLib-GObject"; empty when it has none) and its message text.
  std::function<void(LibraryLevel level, std::string_view domain, std::string_view message)> write;
};

// Makes `sink` the process's GLib log writer (g_log_set_writer_func), so that no library message reaches
// standard error past it. GLib accepts one writer per process: a second call changes nothing (false).
bool route_library_messages(LibraryMessageSink sink);

}  // namespace dravik_platform
