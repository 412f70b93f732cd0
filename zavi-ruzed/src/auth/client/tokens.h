// Sign-in and token records: the URL rule, the token pair and the login answer with its result rule.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/challenge.h"
#include "auth/client/auth_error.h"

namespace dravik_zozo_derez::auth::client {

// The origin without its trailing slashes, followed by the path (which begins with "/").
std::string api_url(std::string_view origin, std::string_view path);

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> device_token;
};

// A token-pair answer: none when it is unreadable or lacks a token.
std::optional<TokenPair> read_token_pair(std::string_view body);

struct LoginRaw {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> challenge_token;
  std::optional<std::string> masked_phone;
  std::optional<std::vector<std::string>> methods;
  std::optional<std::string> expires_at;
  std::optional<bool> setup_required;
};

std::optional<LoginRaw> read_login_raw(std::string_view body);

namespace login_results {
struct Tokens {
  TokenPair tokens;
};
struct Challenge {
  MfaChallenge challenge;
};
struct SetupRequired {};
}  // namespace login_results

using LoginResult = std::variant<login_results::Tokens, login_results::Challenge, login_results::SetupRequired>;

// A challenge first; then both tokens (or the "neither" failure); then the set-up flag.
std::expected<LoginResult, AuthError> login_answer_result(LoginRaw raw);

}  // namespace dravik_zozo_derez::auth::client
