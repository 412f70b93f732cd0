// libsecret's functions used by this program, forwarded to the library loaded on first use. The functions
// that take attribute pairs are built from their table forms, as libsecret builds them.
// The object-path calls are libsecret's "subject to change" part; they spare a proxy per item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstdarg>

#include "platform/lazy/forward.h"

namespace {

namespace lazy = dravik_platform::lazy;

// The attribute table of the pairs that follow `last`, or null without the library.
GHashTable* attributes_of(const SecretSchema* schema, va_list ap) {
  // One cache serves all callers of this helper, as they need the same table builder.
  static std::atomic<void*> cache{nullptr};
  auto build = lazy::resolved<decltype(&secret_attributes_buildv)>(lazy::Library::Secret, "secret_attributes_buildv",
                                                                    cache);
  // Reads name and value pairs until a null name. The caller keeps the duty of va_end and must not
  // read further from its list afterwards.
  return build == nullptr ? nullptr : build(schema, ap);
}

void release(GHashTable* table) {
  static std::atomic<void*> cache{nullptr};
  // Looked up through libsecret's handle, which reaches GLib as a dependency, so this file does
  // not rely on the forward in the GIO file.
  auto unref = lazy::resolved<decltype(&g_hash_table_unref)>(lazy::Library::Secret, "g_hash_table_unref", cache);
  if (unref != nullptr && table != nullptr) unref(table);
}

}  // namespace

// Passwords returned by the lookup below are to be freed with this, not g_free.
DRAVIK_FORWARD_VOID(Secret, secret_password_free, (gchar * password), (password))

extern "C" gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                              ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = lazy::resolved<decltype(&secret_password_lookupv_sync)>(lazy::Library::Secret,
                                                                    "secret_password_lookupv_sync", cache);
  if (f == nullptr) return nullptr;
  va_list ap;
  va_start(ap, error);
  // The pairs begin after error, the last named parameter.
  GHashTable* attributes = attributes_of(schema, ap);
  va_end(ap);
  // Also the answer when no password matches. error is not set by this function itself, so null
  // without an error does not prove that the library was there.
  if (attributes == nullptr) return nullptr;
  gchar* found = f(schema, attributes, cancellable, error);
  // The table belongs to this function and the synchronous call has finished with it, so it is
  // released whether or not a password was found.
  release(attributes);
  return found;
}

extern "C" gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                               const gchar* password, GCancellable* cancellable, GError** error, ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = lazy::resolved<decltype(&secret_password_storev_sync)>(lazy::Library::Secret,
                                                                   "secret_password_storev_sync", cache);
  if (f == nullptr) return FALSE;
  va_list ap;
  va_start(ap, error);
  GHashTable* attributes = attributes_of(schema, ap);
  va_end(ap);
  if (attributes == nullptr) return FALSE;
  // The table form takes the attributes second, ahead of the collection, unlike the parameter
  // order of this function.
  const gboolean ok = f(schema, attributes, collection, label, password, cancellable, error);
  release(attributes);
  return ok;
}

extern "C" gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                               ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = lazy::resolved<decltype(&secret_password_clearv_sync)>(lazy::Library::Secret,
                                                                   "secret_password_clearv_sync", cache);
  // FALSE is also what libsecret gives when nothing was removed.
  if (f == nullptr) return FALSE;
  va_list ap;
  va_start(ap, error);
  GHashTable* attributes = attributes_of(schema, ap);
  va_end(ap);
  if (attributes == nullptr) return FALSE;
  const gboolean ok = f(schema, attributes, cancellable, error);
  release(attributes);
  return ok;
}

// Here the table passes to the caller, who must unref it; null when it could not be built.
extern "C" GHashTable* secret_attributes_build(const SecretSchema* schema, ...) {
  va_list ap;
  va_start(ap, schema);
  GHashTable* attributes = attributes_of(schema, ap);
  va_end(ap);
  return attributes;
}

// These take a ready table or a path, so plain forwards are enough. Without the library the search
// leaves unlocked and locked unwritten, so a caller should set both to null before the call if it
// frees them afterwards.
DRAVIK_FORWARD(Secret, SecretService*, secret_service_get_sync,
               (SecretServiceFlags flags, GCancellable* cancellable, GError** error), (flags, cancellable, error), nullptr)
DRAVIK_FORWARD(Secret, gboolean, secret_service_search_for_dbus_paths_sync,
               (SecretService * self, const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
                gchar*** unlocked, gchar*** locked, GError** error),
               (self, schema, attributes, cancellable, unlocked, locked, error), FALSE)
DRAVIK_FORWARD(Secret, gboolean, secret_service_delete_item_dbus_path_sync,
               (SecretService * self, const gchar* item_path, GCancellable* cancellable, GError** error),
               (self, item_path, cancellable, error), FALSE)
