#include "platform/secret/secret_service.h"

#include <cstring>
#include <string.h>

#include <libsecret/secret.h>

#include "platform/lazy/lazy_library.h"

namespace dravik_platform::secret {
namespace {

// Items are matched by their two attributes alone, so that the same pair
// always reaches the same item whatever schema name wrote it.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.dravik.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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
  // libsecret replaces only an item of its own schema; one written by another
  // tool under the same pair would stay beside it and a lookup could return
  // either. Removing every match first keeps the pair to one item.
  if (auto cleared = clear(service, username); !cleared) {
    explicit_bzero(copy.data(), copy.size());
    return cleared;
  }
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 copy.c_str(), nullptr, &error, "service", svc.c_str(),
                                                 "username", user.c_str(), nullptr);
  explicit_bzero(copy.data(), copy.size());
  if (!ok || error != nullptr) return std::unexpected(failure("store", error));
  return {};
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
