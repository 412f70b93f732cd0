// GLib, GObject and GIO functions used by this program (D-Bus calls, default applications, the library log),
// forwarded to libgio, loaded on first use together with the GLib libraries it needs.
#include <gio/gio.h>

#include <cstdarg>

#include "platform/lazy/forward.h"

// Lets the program call GLib, GObject and GIO by their usual names through the single handle of
// libgio: dlsym also searches the libraries that libgio depends on, so g_free and g_object_unref
// are found there too. Fixed-argument functions are plain forwards, while the two that take a
// format string collect their arguments and call a va_list form instead. When a call fails for
// want of the library, its GError pointer is not touched, so a caller must allow for a null or
// FALSE result with no error set.
DRAVIK_FORWARD_VOID(Gio, g_free, (gpointer mem), (mem))
DRAVIK_FORWARD_VOID(Gio, g_error_free, (GError * error), (error))
DRAVIK_FORWARD_VOID(Gio, g_log_set_writer_func,
                    (GLogWriterFunc func, gpointer user_data, GDestroyNotify user_data_free),
                    (func, user_data, user_data_free))
DRAVIK_FORWARD_VOID(Gio, g_object_unref, (gpointer object), (object))
DRAVIK_FORWARD_VOID(Gio, g_variant_unref, (GVariant * value), (value))
DRAVIK_FORWARD(Gio, const GVariantType*, g_variant_type_checked_, (const gchar* type), (type), nullptr)
DRAVIK_FORWARD_VOID(Gio, g_variant_builder_init, (GVariantBuilder * builder, const GVariantType* type),
                    (builder, type))
DRAVIK_FORWARD(Gio, gchar*, g_dbus_address_get_for_bus_sync,
               (GBusType bus_type, GCancellable* cancellable, GError** error), (bus_type, cancellable, error), nullptr)
DRAVIK_FORWARD(Gio, GDBusConnection*, g_dbus_connection_new_for_address_sync,
               (const gchar* address, GDBusConnectionFlags flags, GDBusAuthObserver* observer,
                GCancellable* cancellable, GError** error),
               (address, flags, observer, cancellable, error), nullptr)
DRAVIK_FORWARD_VOID(Gio, g_dbus_connection_set_exit_on_close, (GDBusConnection * connection, gboolean exit_on_close),
                    (connection, exit_on_close))
DRAVIK_FORWARD(Gio, GVariant*, g_dbus_connection_call_sync,
               (GDBusConnection * connection, const gchar* bus_name, const gchar* object_path,
                const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                const GVariantType* reply_type, GDBusCallFlags flags, gint timeout_msec, GCancellable* cancellable,
                GError** error),
               (connection, bus_name, object_path, interface_name, method_name, parameters, reply_type, flags,
                timeout_msec, cancellable, error),
               nullptr)
DRAVIK_FORWARD(Gio, gboolean, g_dbus_connection_close_sync,
               (GDBusConnection * connection, GCancellable* cancellable, GError** error),
               (connection, cancellable, error), FALSE)
DRAVIK_FORWARD(Gio, GFile*, g_file_new_for_path, (const char* path), (path), nullptr)
DRAVIK_FORWARD(Gio, char*, g_file_get_uri, (GFile * file), (file), nullptr)
DRAVIK_FORWARD(Gio, gboolean, g_app_info_launch_default_for_uri,
               (const char* uri, GAppLaunchContext* context, GError** error), (uri, context, error), FALSE)

// The two functions that take a format and its values, built from their va_list forms as GLib builds them.
extern "C" GVariant* g_variant_new(const gchar* format_string, ...) {
  // Holds the address of g_variant_new_va, the function really called, not of g_variant_new.
  static std::atomic<void*> cache{nullptr};
  auto f = dravik_platform::lazy::resolved<decltype(&g_variant_new_va)>(dravik_platform::lazy::Library::Gio,
                                                                         "g_variant_new_va", cache);
  if (f == nullptr) return nullptr;
  va_list ap;
  va_start(ap, format_string);
  // The number and types of the values depend on the format, so the whole list is handed on rather
  // than one word as for curl: "(su)" takes a string and an unsigned 32-bit number. The null end
  // pointer means that the format must be one complete type with nothing after it. The result
  // carries a floating reference, which the call that consumes it takes over.
  GVariant* value = f(format_string, nullptr, &ap);
  va_end(ap);
  return value;
}

extern "C" void g_variant_builder_add(GVariantBuilder* builder, const gchar* format_string, ...) {
  // Two functions are needed, so there are two caches; sharing one would call the second through
  // the first one's address.
  static std::atomic<void*> new_va{nullptr};
  static std::atomic<void*> add_value{nullptr};
  namespace lazy = dravik_platform::lazy;
  auto make = lazy::resolved<decltype(&g_variant_new_va)>(lazy::Library::Gio, "g_variant_new_va", new_va);
  auto add = lazy::resolved<decltype(&g_variant_builder_add_value)>(lazy::Library::Gio,
                                                                     "g_variant_builder_add_value", add_value);
  // Checked before a value is made, since without add nothing would take ownership of it. The
  // builder is then left as it was.
  if (make == nullptr || add == nullptr) return;
  va_list ap;
  va_start(ap, format_string);
  GVariant* value = make(format_string, nullptr, &ap);
  va_end(ap);
  // The builder takes over the floating reference of the new value, so it is not released here.
  add(builder, value);
}
DRAVIK_FORWARD_VOID(Gio, g_hash_table_unref, (GHashTable * table), (table))
DRAVIK_FORWARD_VOID(Gio, g_strfreev, (gchar * *str_array), (str_array))
