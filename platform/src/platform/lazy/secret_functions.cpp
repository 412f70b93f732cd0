// libsecret's functions used by this program, forwarded to the library loaded on first use. The functions
// that take attribute pairs are built from their table forms, as libsecret builds them.
#include <libsecret/secret.h>

#include <cstdarg>

#include "platform/lazy/forward.h"

namespace {

namespace lazy = dravik_platform::lazy;

// The attribute table of the pairs that follow `last`, or null without the library.
GHashTable* attributes_of(const SecretSchema* schema, va_list ap) {
  static std::atomic<void*> cache{nullptr};
  auto build = lazy::resolved<decltype(&secret_attributes_buildv)>(lazy::Library::Secret, "secret_attributes_buildv",
                                                                    cache);
  return build == nullptr ? nullptr : build(schema, ap);
}

void release(GHashTable* table) {
  static std::atomic<void*> cache{nullptr};
  auto unref = lazy::resolved<decltype(&g_hash_table_unref)>(lazy::Library::Secret, "g_hash_table_unref", cache);
  if (unref != nullptr && table != nullptr) unref(table);
}

}  // namespace

DRAVIK_FORWARD_VOID(Secret, secret_password_free, (gchar * password), (password))

extern "C" gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                              ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = lazy::resolved<decltype(&secret_password_lookupv_sync)>(lazy::Library::Secret,
                                                                    "secret_password_lookupv_sync", cache);
  if (f == nullptr) return nullptr;
  va_list ap;
  va_start(ap, error);
  GHashTable* attributes = attributes_of(schema, ap);
  va_end(ap);
  if (attributes == nullptr) return nullptr;
  gchar* found = f(schema, attributes, cancellable, error);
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
  const gboolean ok = f(schema, attributes, collection, label, password, cancellable, error);
  release(attributes);
  return ok;
}

extern "C" gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                               ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = lazy::resolved<decltype(&secret_password_clearv_sync)>(lazy::Library::Secret,
                                                                   "secret_password_clearv_sync", cache);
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
