/*
 * Turns a path into a file URI and asks the desktop's file manager over D-Bus to show it. The
 * library check has to come before the first GLib call, since GIO is loaded on demand. Each GLib
 * step that fails returns null and sets the shared error pointer, whose message goes into the
 * returned text before it is freed. The connection belongs to one call and is closed whether or
 * not a reply came.
 */
#include "platform/desktop/show_items.h"

#include <gio/gio.h>

#include "platform/lazy/lazy_library.h"

#include <memory>

namespace dravik_platform {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri_of(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte must be unsigned: a negative char shifted right would index before the digit table. A
  // space becomes %20, and the two UTF-8 bytes of "ş" become %C5%9F.
  for (unsigned char c : absolute_path) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::expected<void, std::string> file_manager_show_item(std::string_view absolute_path,
                                                        std::chrono::milliseconds limit) {
  namespace lazy = dravik_platform::lazy;
  if (!lazy::available(lazy::Library::Gio)) {
    return std::unexpected("show items: " + lazy::library_file(lazy::Library::Gio) + " could not be loaded");
  }
  GError* raw = nullptr;
  // A private connection: no shared singleton is left behind, and the call
  // cannot be delayed by other users of the session connection.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!address) {
    std::unique_ptr<GError, ErrorFree> e(raw);
    return std::unexpected(std::string("show items: no session bus: ") + (e ? e->message : ""));
  }
  // The message bus flag makes GDBus introduce itself to the bus, which must happen before the bus
  // passes on other messages.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  g_free(address);
  if (!conn) {
    std::unique_ptr<GError, ErrorFree> e(raw);
    return std::unexpected(std::string("show items: session bus: ") + (e ? e->message : ""));
  }
  std::unique_ptr<GDBusConnection, ObjectUnref> owned(conn);
  // With exit-on-close set, GLib would end the whole program when the bus drops the connection.
  g_dbus_connection_set_exit_on_close(conn, FALSE);

  std::string uri = file_uri_of(absolute_path);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // The tuple takes over the builder's array, and the call takes over the floating tuple, so
  // neither is freed here. The flag keeps the bus from starting a file manager that is not
  // running.
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<gint>(limit.count()), nullptr, &raw);
  if (!reply) {
    std::unique_ptr<GError, ErrorFree> e(raw);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    return std::unexpected(std::string("show items: ") + (e ? e->message : "no reply"));
  }
  std::unique_ptr<GVariant, VariantUnref> r(reply);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  return {};
}

}  // namespace dravik_platform
