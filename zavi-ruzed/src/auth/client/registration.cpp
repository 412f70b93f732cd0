// Registration endpoints: register and change the phone of an open registration challenge.
#include "auth/client/registration.h"

#include "auth/client/answer_fields.h"
#include "auth/client/api_error.h"
#include "auth/client/http_auth_client.h"

namespace dravik_zozo_derez::auth::client {
namespace {

using namespace auth_errors;
constexpr const char* kRegisterNeither = "register response had neither challenge_token nor access_token";

}  // namespace

// Only collects the fields and does not demand a challenge or tokens; register_answer_result
// decides whether what came is enough.
std::optional<RegisterRaw> read_register_raw(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  RegisterRaw out;
  out.challenge_token = f.text("challenge_token");
  out.masked_phone = f.text("masked_phone");
  out.expires_at = f.text("expires_at");
  out.access_token = f.text("access_token");
  out.refresh_token = f.text("refresh_token");
  out.purpose = f.text("purpose");
  out.setup_required = f.boolean("setup_required");
  if (!f.ok()) return std::nullopt;
  return out;
}

// Picks the outcome from the fields that are present, with a challenge taking precedence. An
// answer with challenge_token, access_token and refresh_token therefore gives Challenge, and its
// tokens are dropped.
std::expected<RegisterResult, AuthError> register_answer_result(RegisterRaw raw) {
  if (raw.challenge_token) {
    // RegisterRaw has no list of methods, so an empty one is passed. The expiry is not an argument
    // of this call and is set on the result afterwards.
    auto challenge = challenge_from_answer(std::move(*raw.challenge_token), std::move(raw.masked_phone), {});
    challenge.expires_at = std::move(raw.expires_at);
    return register_results::Challenge{std::move(challenge)};
  }
  // Both tokens are needed for a TokenPair; an access token without a refresh token falls through
  // to the Malformed failure.
  if (raw.access_token && raw.refresh_token) {
    // A register answer has no device token field, so that part of the pair stays empty.
    return register_results::Tokens{TokenPair{std::move(*raw.access_token), std::move(*raw.refresh_token), std::nullopt}};
  }
  return std::unexpected(AuthError(Malformed{kRegisterNeither}));
}

namespace {

// Both registration operations: general error table on failure, then the answer rule.
std::expected<RegisterResult, AuthError> registration_outcome(
    std::expected<dravik_qes_core::net::Response, AuthError> answer, const char* label) {
  // A failed exchange has no status or body to look at, so its error is handed on unchanged before
  // anything else is tested.
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The error body is parsed only for a refused request, and its code is weighed together with the
  // status.
  if (!is_success(answer->status)) return std::unexpected(auth_error_from_code(answer->status, parse_auth_api_error(*answer)));
  auto text = success_body(*answer);
  auto raw = text ? read_register_raw(*text) : std::nullopt;
  // The label tells the two operations apart in the failure, since both share this path.
  if (!raw) return std::unexpected(AuthError(Malformed{label}));
  return register_answer_result(std::move(*raw));
}

}  // namespace

// Sent without an access token, as there is no signed-in session to name. The result can be a
// challenge or tokens, so callers must handle both.
AuthTask<RegisterResult> HttpAuthClient::register_account(std::string email, std::string password,
                                                          std::string first_name, std::string last_name,
                                                          std::string phone) {
  Value body = Value::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["first_name"] = std::move(first_name);
  body["last_name"] = std::move(last_name);
  body["phone"] = std::move(phone);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/register", std::nullopt, body));
  co_return registration_outcome(std::move(answer), "register body");
}

// The open challenge is identified by its token in the body, not by an access token. The answer
// goes through the same rule as register_account, so callers should use the challenge it returns.
AuthTask<RegisterResult> HttpAuthClient::change_register_phone(std::string challenge_token, std::string phone) {
  Value body = Value::object();
  body["challenge_token"] = std::move(challenge_token);
  body["phone"] = std::move(phone);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/register/change-phone", std::nullopt, body));
  co_return registration_outcome(std::move(answer), "change-phone body");
}

}  // namespace dravik_zozo_derez::auth::client
