// GTK, WebKitGTK and GLib messages through the program's log: the same filter, standard error and daily file.
#pragma once

#include <string>
#include <string_view>

#include "logging/log.h"
#include "platform/shell/library_messages.h"

namespace dravik_zozo_derez::app {

// The log level of a library message: critical counts as an error, a plain message as information.
dravik_qes_core::logging::Level library_log_level(dravik_platform::LibraryLevel level);

// The target a library's messages are filtered by: "glib" and, with a log domain, "glib::" and the domain with
// every character that cannot stand in a module path as "_" ("GLib-GObject" → "glib::GLib_GObject").
std::string library_log_target(std::string_view domain);

// Routes every library message of this process through the installed logger (once init_logging ran). The
// line names the domain first ("Gtk: …").
void route_library_log();

}  // namespace dravik_zozo_derez::app
