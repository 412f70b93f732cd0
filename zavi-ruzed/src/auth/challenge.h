// Second-factor challenge records: the methods, a pending challenge, and how both are read and built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::auth {

enum class MfaMethod { PhoneOtp, Totp, Passkey };

struct MfaChallenge {
  std::string challenge_token;
  std::optional<std::string> masked_phone;
  std::vector<MfaMethod> methods;
  bool passkey_only = false;
  std::optional<std::string> expires_at;
};

// "phone_otp", "totp", "passkey".
std::string_view mfa_method_text(MfaMethod method);

// A method text of a server answer, compared exactly; none when unknown.
std::optional<MfaMethod> mfa_method_from_text(std::string_view text);

// Builds the challenge of a server answer; `expires_at` is left for the caller.
MfaChallenge challenge_from_answer(std::string challenge_token, std::optional<std::string> masked_phone,
                                   const std::vector<std::string>& method_texts);

// A method text sent by the page: the method, or the Turkish refusal.
std::variant<MfaMethod, std::string> parse_mfa_method(std::string_view text);

// The methods as a JSON array of their texts.
dravik_qes_core::json::Value serialize_login_methods(const std::vector<MfaMethod>& methods);

// The page form: challenge_token, masked_phone, methods, passkey_only, expires_at, in this order.
dravik_qes_core::json::Value challenge_json(const MfaChallenge& challenge);

}  // namespace dravik_zozo_derez::auth
