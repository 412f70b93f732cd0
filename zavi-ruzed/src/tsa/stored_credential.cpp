/*
 * Keeps the login for a time-stamping authority in the credential store, one entry per address.
 * Saving writes the user and password as a small JSON object under a key derived from the URL;
 * loading and clearing derive the same key, so the three must go through tsa_cred_key. Loading
 * separates a failing store from a missing login, while saving and clearing return a text on
 * failure and nothing on success.
 */
#include "tsa/stored_credential.h"

#include "json/strict.h"
#include "logging/log.h"

namespace dravik_zozo_derez::tsa {
namespace {

namespace json = dravik_qes_core::json;

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = s.find_first_not_of(ws);
  // Text of white space only; past this point the search from the end must find a character.
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

// Only the ends are trimmed: a different letter case or a trailing slash makes another key, and
// thus another entry.
std::string tsa_cred_key(std::string_view url) { return "tsa-cred:" + std::string(trim(url)); }

std::string cred_wire_json(const CredWire& cred) {
  json::Value v = json::Value::object();
  v["u"] = cred.user;
  v["p"] = cred.password;
  return v.dump();
}

std::optional<CredWire> read_cred_wire(std::string_view text) {
  auto v = json::parse_strict(text);  // a repeated member is refused here
  if (!v) return std::nullopt;
  if (v->is_array()) {
    // The array form is positional: user first, then password.
    if (v->size() != 2 || !(*v)[0].is_string() || !(*v)[1].is_string()) return std::nullopt;
    return CredWire{(*v)[0].get<std::string>(), (*v)[1].get<std::string>()};
  }
  if (!v->is_object()) return std::nullopt;
  auto u = v->find("u");
  auto p = v->find("p");
  if (u == v->end() || p == v->end() || !u->is_string() || !p->is_string()) return std::nullopt;
  return CredWire{u->get<std::string>(), p->get<std::string>()};
}

CredLoad tsa_credential_load(auth::CredentialStore& store, std::string_view url) {
  auto got = store.keychain_get(tsa_cred_key(url));
  if (!got) return CredStoreFailure{got.error()};
  // The store answered but has no entry, unlike the error above.
  if (!*got) return std::monostate{};
  auto cred = read_cred_wire(**got);
  // An entry that does not parse counts as no credential and is left in the store.
  if (!cred) return std::monostate{};
  return *cred;
}

std::optional<std::string> tsa_credential_save(auth::CredentialStore& store, std::string_view url, const CredWire& cred) {
  auto done = store.keychain_set(tsa_cred_key(url), cred_wire_json(cred));
  if (!done) {
    // Logs the store's error, never the user or password; the caller gets the fixed text.
    dravik_qes_core::logging::warn(kDirectLogTarget, "tsa credential not stored: {}", done.error());
    return std::string(kCredSaveFailedText);
  }
  return std::nullopt;
}

std::optional<std::string> tsa_credential_clear(auth::CredentialStore& store, std::string_view url) {
  auto done = store.keychain_delete(tsa_cred_key(url));
  if (!done) {
    dravik_qes_core::logging::warn(kDirectLogTarget, "tsa credential not removed: {}", done.error());
    return std::string(kCredClearFailedText);
  }
  return std::nullopt;
}

}  // namespace dravik_zozo_derez::tsa
