/*
 * Feeds messages from the platform's libraries into the application's log. route_library_log
 * installs a sink with two callbacks, one asking whether a message is wanted and one writing it.
 * Both derive level and target through the same two helpers, so the filter judges a message by the
 * values it is logged under.
 */
#include "app/library_log.h"

namespace dravik_zozo_derez::app {

namespace logging = dravik_qes_core::logging;
using dravik_platform::LibraryLevel;

logging::Level library_log_level(LibraryLevel level) {
  switch (level) {
    case LibraryLevel::Error:
    case LibraryLevel::Critical:
      return logging::Level::Error;
    case LibraryLevel::Warning:
      return logging::Level::Warn;
    case LibraryLevel::Message:
    case LibraryLevel::Info:
      return logging::Level::Info;
    case LibraryLevel::Debug:
      // Debug leaves the switch and shares the final return with any value outside the
      // enumerators.
      break;
  }
  return logging::Level::Debug;
}

std::string library_log_target(std::string_view domain) {
  std::string target = "glib";
  if (domain.empty()) return target;
  target += "::";
  for (char c : domain) {
    const bool ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // The domain "GLib-GObject" gives the target "glib::GLib_GObject".
    target.push_back(ident ? c : '_');
  }
  return target;
}

void route_library_log() {
  dravik_platform::LibraryMessageSink sink;
  sink.wanted = [](LibraryLevel level, std::string_view domain) {
    return logging::enabled(library_log_level(level), library_log_target(domain));
  };
  sink.write = [](LibraryLevel level, std::string_view domain, std::string_view message) {
    // The line keeps the domain's original spelling, unlike the target; a message without one is
    // labelled "GLib".
    std::string line(domain.empty() ? std::string_view("GLib") : domain);
    line += ": ";
    line += message;
    logging::emit(library_log_level(level), library_log_target(domain), line);
  };
  dravik_platform::route_library_messages(std::move(sink));
}

}  // namespace dravik_zozo_derez::app
