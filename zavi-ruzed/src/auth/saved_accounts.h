// accounts.json in the data folder: the accounts that signed in here with
// "remember me", newest first, for the sign-in page. It holds no secret.
// None of these operations reports an error: an unusable file reads as an
// empty list and write failures are silent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::auth {

struct SavedAccount {
  std::string id;            // account key of the e-mail
  std::string email;         // as the server reported it, trimmed
  std::string display_name;  // at the last sign-in, trimmed
  std::string last_login;    // RFC 3339, whole seconds, "Z"

  bool operator==(const SavedAccount&) const = default;
};

// The data folder joined with "accounts.json"; nothing without a data folder.
std::optional<std::filesystem::path> saved_accounts_path();

std::vector<SavedAccount> load_saved_accounts();

// Puts the account at the front, replacing any element of the same id. An
// e-mail whose key is empty is not saved.
void save_account(std::string_view email, std::string_view display_name);

void remove_saved_account(std::string_view id);

// Replaces the file atomically with the list, pretty-printed ("[]" when empty).
void write_saved_accounts(const std::vector<SavedAccount>& list);

// The page form: a compact JSON array with the four keys in file order.
std::string saved_accounts_json(const std::vector<SavedAccount>& list);

}  // namespace dravik_zozo_derez::auth
