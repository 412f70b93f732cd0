// Registration records and the rule that turns a registration answer into its result.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/challenge.h"
#include "auth/client/auth_error.h"
#include "auth/client/tokens.h"

namespace dravik_zozo_derez::auth::client {

// The register answer as read, before any rule is applied. Every field is optional because an
// answer may bring a challenge or tokens, and register_answer_result sorts out which.
struct RegisterRaw {
  std::optional<std::string> challenge_token;
  std::optional<std::string> masked_phone;
  std::optional<std::string> expires_at;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> purpose;
  std::optional<bool> setup_required;
};

// Gives nothing when the body is not a readable object or a field read fails.
std::optional<RegisterRaw> read_register_raw(std::string_view body);

namespace register_results {
struct Tokens {
  TokenPair tokens;
};
// The account is not signed in yet: this alternative carries no tokens.
struct Challenge {
  MfaChallenge challenge;
};
}  // namespace register_results

using RegisterResult = std::variant<register_results::Tokens, register_results::Challenge>;

// Takes the record by value because the strings are moved out of it into the result.
std::expected<RegisterResult, AuthError> register_answer_result(RegisterRaw raw);

}  // namespace dravik_zozo_derez::auth::client
