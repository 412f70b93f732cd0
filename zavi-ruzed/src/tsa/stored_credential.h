// The stored credential of a direct time-stamping authority: its key in the OS credential store, its JSON
// form, and reading, writing and removing it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/keyring_store.h"
#include "tsa/direct_address.h"

namespace dravik_zozo_derez::tsa {

inline constexpr std::string_view kCredSaveFailedText = "Kimlik bilgileri güvenli depoya kaydedilemedi.";
inline constexpr std::string_view kCredClearFailedText = "Kimlik bilgileri silinemedi.";

// "tsa-cred:" + the URL with white space removed at both ends.
std::string tsa_cred_key(std::string_view url);

// {"u":…,"p":…} without spaces.
std::string cred_wire_json(const CredWire& cred);
// The object form (other members ignored) or a two-element array; none for anything else, a repeated or
// a missing member included.
std::optional<CredWire> read_cred_wire(std::string_view text);

struct CredStoreFailure {
  std::string text;
};
// A store failure, no credential (absent or unreadable entry), or the credential.
using CredLoad = std::variant<CredStoreFailure, std::monostate, CredWire>;
CredLoad tsa_credential_load(auth::CredentialStore& store, std::string_view url);

// The commands' halves: none, or the Turkish text. The store's own error is never shown.
std::optional<std::string> tsa_credential_save(auth::CredentialStore& store, std::string_view url,
                                               const CredWire& cred);
std::optional<std::string> tsa_credential_clear(auth::CredentialStore& store, std::string_view url);

}  // namespace dravik_zozo_derez::tsa
