/*
 * Installs a process-wide GLib log writer that picks the domain and the text out of a structured
 * record and passes them to the caller's sink. The first valid call claims an atomic flag and
 * hands GLib a heap copy of the sink. GLib then calls the writer on whichever thread logs, so the
 * sink's functions must bear concurrent calls.
 */
#include "platform/shell/library_messages.h"

#include <glib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace dravik_platform {
namespace {

std::atomic<bool> g_routed{false};

// Tested from gravest to mildest, so flags with several level bits take the gravest.
LibraryLevel level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return LibraryLevel::Error;
  if (flags & G_LOG_LEVEL_CRITICAL) return LibraryLevel::Critical;
  if (flags & G_LOG_LEVEL_WARNING) return LibraryLevel::Warning;
  if (flags & G_LOG_LEVEL_MESSAGE) return LibraryLevel::Message;
  if (flags & G_LOG_LEVEL_INFO) return LibraryLevel::Info;
  return LibraryLevel::Debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  // A negative length marks a NUL-terminated value; otherwise the field may lack a terminator.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_message(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  const auto* sink = static_cast<const LibraryMessageSink*>(data);
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  const LibraryLevel level = level_of(flags);
  // An exception must not unwind through GLib's C frames.
  try {
    if (sink->wanted(level, domain)) sink->write(level, domain, message);
  } catch (...) {
    // A message that cannot be written is lost; the library goes on.
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool route_library_messages(LibraryMessageSink sink) {
  // Checked before the flag is claimed, so an incomplete sink does not use up the one slot.
  if (!sink.wanted || !sink.write) return false;
  bool expected = false;
  if (!g_routed.compare_exchange_strong(expected, true)) return false;
  // Kept for the rest of the process: library threads may log until its very end.
  auto* kept = new LibraryMessageSink(std::move(sink));
  g_log_set_writer_func(write_message, kept, nullptr);
  return true;
}

}  // namespace dravik_platform
