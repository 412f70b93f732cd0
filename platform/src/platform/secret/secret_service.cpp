#include "platform/secret/secret_service.h"

#include <cstring>
#include <set>
#include <string.h>

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/lazy/lazy_library.h"

namespace dravik_platform::secret {
namespace {

// The pair's two attributes under one schema name; `flags` says whether a search also matches the name.
SecretSchema pair_schema(SecretSchemaFlags flags) {
  return {"org.dravik.Secret",
          flags,
          {
              {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
          },
          0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Items are matched by their two attributes alone, so that the same pair
// always reaches the same item whatever schema name wrote it.
const SecretSchema* schema() {
  static const SecretSchema kSchema = pair_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &kSchema;
}

std::string failure(const char* what, GError* error) {
  std::string text = std::string("keyring: ") + what + " failed";
  if (error != nullptr) {
    if (error->message != nullptr) {
      text += ": ";
      text += error->message;
    }
    g_error_free(error);
  }
  return text;
}

// libsecret and GLib are loaded on first use; without them no call reaches the service, and a lookup must
// not read as "nothing stored".
std::optional<std::string> library_missing() {
  namespace lazy = dravik_platform::lazy;
  for (auto library : {lazy::Library::Secret, lazy::Library::Gio}) {
    if (!lazy::available(library)) return "keyring: " + lazy::library_file(library) + " could not be loaded";
  }
  return std::nullopt;
}

// What store writes: the same pair, plus the schema's name as libsecret records it, so that our item can be
// told from another tool's item of the pair (lookups, through schema(), find both).
const SecretSchema* written_schema() {
  static const SecretSchema kSchema = pair_schema(SECRET_SCHEMA_NONE);
  return &kSchema;
}

// The object paths of the items of the pair that `with` matches, locked or not.
std::expected<std::set<std::string>, std::string> item_paths(SecretService* service, const SecretSchema* with,
                                                             const std::string& svc, const std::string& user) {
  GHashTable* attributes = secret_attributes_build(with, "service", svc.c_str(), "username", user.c_str(), nullptr);
  if (attributes == nullptr) return std::unexpected(std::string("keyring: search failed: no attribute table"));
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* error = nullptr;
  secret_service_search_for_dbus_paths_sync(service, with, attributes, nullptr, &unlocked, &locked, &error);
  g_hash_table_unref(attributes);
  std::set<std::string> paths;
  for (gchar** list : {unlocked, locked}) {
    for (gchar** at = list; at != nullptr && *at != nullptr; ++at) paths.emplace(*at);
    g_strfreev(list);
  }
  if (error != nullptr) return std::unexpected(failure("search", error));
  return paths;
}

// After a store: removes every item of the pair that store did not write (another tool's, or one written
// before items carried the schema's name), so that a lookup can only find the secret just written.
std::expected<void, std::string> remove_other_items(const std::string& svc, const std::string& user) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error != nullptr) return std::unexpected(failure("connect", error));
  auto all = item_paths(service, schema(), svc, user);
  auto ours = all ? item_paths(service, written_schema(), svc, user) : all;
  std::expected<void, std::string> result;
  if (!ours) {
    result = std::unexpected(ours.error());
  } else if (ours->empty()) {
    result = std::unexpected(std::string("keyring: store failed: the written item is not found"));
  } else {
    for (const std::string& path : *all) {
      if (ours->contains(path)) continue;
      GError* delete_error = nullptr;
      secret_service_delete_item_dbus_path_sync(service, path.c_str(), nullptr, &delete_error);
      if (delete_error != nullptr && result) result = std::unexpected(failure("remove an older item", delete_error));
      else if (delete_error != nullptr) g_error_free(delete_error);
    }
  }
  g_object_unref(service);
  return result;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                              std::string_view username) {
  const std::string svc(service);
  const std::string user(username);
  if (auto missing = library_missing()) return std::unexpected(std::move(*missing));
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(),
                                             "username", user.c_str(), nullptr);
  if (error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    return std::unexpected(failure("lookup", error));
  }
  if (found == nullptr) return std::optional<std::string>{};
  std::optional<std::string> secret(std::in_place, found);
  secret_password_free(found);  // wipes the service's copy
  return secret;
}

std::expected<void, std::string> store(std::string_view service, std::string_view username,
                                       std::string_view secret) {
  const std::string svc(service);
  const std::string user(username);
  if (auto missing = library_missing()) return std::unexpected(std::move(*missing));
  std::string copy(secret);  // libsecret wants a terminated text; wiped below
  const std::string label = svc + " " + user;
  // The new secret is written first, replacing our own item: a write that fails (a locked keyring whose
  // prompt was dismissed) leaves the stored secret as it was, never nothing.
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(written_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 copy.c_str(), nullptr, &error, "service", svc.c_str(),
                                                 "username", user.c_str(), nullptr);
  if (!ok || error != nullptr) {
    explicit_bzero(copy.data(), copy.size());
    return std::unexpected(failure("store", error));
  }
  // libsecret replaces only an item of its own schema; one written by another tool under the same pair
  // stays beside it, and a lookup could return either. Every other item of the pair is removed now.
  explicit_bzero(copy.data(), copy.size());
  return remove_other_items(svc, user);
}

std::expected<void, std::string> clear(std::string_view service, std::string_view username) {
  const std::string svc(service);
  const std::string user(username);
  if (auto missing = library_missing()) return std::unexpected(std::move(*missing));
  GError* error = nullptr;
  // FALSE without an error means nothing matched, which is success here.
  secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "username",
                             user.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(failure("clear", error));
  return {};
}

}  // namespace dravik_platform::secret
