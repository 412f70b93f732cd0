/*
 * Turns a path into a file URI and has GIO launch the handler registered for it, once the library
 * is known to load; failures come back as text.
 */
#include "platform/shell/default_app.h"

#include <gio/gio.h>

#include "platform/lazy/lazy_library.h"

namespace dravik_platform {

namespace lazy = dravik_platform::lazy;

std::expected<void, std::string> open_with_default_app(const std::filesystem::path& file) {
  if (!lazy::available(lazy::Library::Gio)) {
    return std::unexpected("default_app: " + lazy::library_file(lazy::Library::Gio) + " could not be loaded");
  }
  GFile* f = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    // The message is copied before the GError that owns it is freed.
    std::string text = error && error->message ? error->message : "no default application";
    if (error) g_error_free(error);
    return std::unexpected("default_app: " + text);
  }
  return {};
}

}  // namespace dravik_platform
