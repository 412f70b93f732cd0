/*
 * Turns the second-factor part of a server answer into a challenge record and writes that record
 * as JSON for the page. Method texts from the server are read leniently, with unknown ones
 * dropped, while a text chosen on the page is either accepted or answered with a refusal message.
 * Passkey is recognised in both directions but is not offered as a usable method.
 */
#include "auth/challenge.h"

#include <algorithm>

namespace dravik_zozo_derez::auth {
namespace {

constexpr const char* kPasskeyRefusedTr = "Passkey bu sürümde desteklenmiyor. Telefon veya TOTP ile devam edin.";
constexpr const char* kUnknownMethodTr = "Geçersiz doğrulama yöntemi.";

}  // namespace

std::string_view mfa_method_text(MfaMethod method) {
  switch (method) {
    case MfaMethod::PhoneOtp: return "phone_otp";
    case MfaMethod::Totp: return "totp";
    case MfaMethod::Passkey: return "passkey";
  }
  // Reached only by a value outside the enumeration.
  return "phone_otp";
}

std::optional<MfaMethod> mfa_method_from_text(std::string_view text) {
  // Searching through mfa_method_text keeps one spelling for both directions; a method missing
  // from this list would not be recognised.
  for (MfaMethod m : {MfaMethod::PhoneOtp, MfaMethod::Totp, MfaMethod::Passkey}) {
    if (text == mfa_method_text(m)) return m;
  }
  return std::nullopt;
}

// Traced: "totp" with "passkey" gives Totp alone; "passkey" alone gives no methods and
// passkey_only set; an empty list or only unknown texts gives PhoneOtp.
MfaChallenge challenge_from_answer(std::string challenge_token, std::optional<std::string> masked_phone,
                                   const std::vector<std::string>& method_texts) {
  std::vector<MfaMethod> offered;
  for (const auto& t : method_texts) {
    if (auto m = mfa_method_from_text(t)) offered.push_back(*m);
  }
  std::vector<MfaMethod> usable;
  std::copy_if(offered.begin(), offered.end(), std::back_inserter(usable),
               [](MfaMethod m) { return m != MfaMethod::Passkey; });
  MfaChallenge out;
  out.challenge_token = std::move(challenge_token);
  out.masked_phone = std::move(masked_phone);
  if (offered.empty()) {
    out.methods = {MfaMethod::PhoneOtp};
    out.passkey_only = false;
  } else {
    // Must be read before the move on the next line empties `usable`.
    out.passkey_only = usable.empty();
    out.methods = std::move(usable);
  }
  return out;
}

std::variant<MfaMethod, std::string> parse_mfa_method(std::string_view text) {
  if (text == "phone_otp") return MfaMethod::PhoneOtp;
  if (text == "totp") return MfaMethod::Totp;
  // Kept apart from an unknown text so that the user learns which methods still work.
  if (text == "passkey") return std::string(kPasskeyRefusedTr);
  return std::string(kUnknownMethodTr);
}

dravik_qes_core::json::Value serialize_login_methods(const std::vector<MfaMethod>& methods) {
  auto out = dravik_qes_core::json::Value::array();
  for (MfaMethod m : methods) out.push_back(std::string(mfa_method_text(m)));
  return out;
}

// An absent phone or expiry is written as null, so all five keys are present in every result.
dravik_qes_core::json::Value challenge_json(const MfaChallenge& challenge) {
  dravik_qes_core::json::Value out = dravik_qes_core::json::Value::object();
  out["challenge_token"] = challenge.challenge_token;
  out["masked_phone"] = challenge.masked_phone ? dravik_qes_core::json::Value(*challenge.masked_phone)
                                               : dravik_qes_core::json::Value(nullptr);
  out["methods"] = serialize_login_methods(challenge.methods);
  out["passkey_only"] = challenge.passkey_only;
  out["expires_at"] = challenge.expires_at ? dravik_qes_core::json::Value(*challenge.expires_at)
                                           : dravik_qes_core::json::Value(nullptr);
  return out;
}

}  // namespace dravik_zozo_derez::auth
