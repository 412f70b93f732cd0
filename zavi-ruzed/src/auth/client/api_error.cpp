/*
 * Turns a refused answer into an AuthError in two steps. The body is first read into optional
 * fields, then a known code among them picks the failure, and the HTTP status decides only when no
 * code matched. A body that does not read gives an ApiErrorBody with no fields, so the caller
 * still gets a failure from the status alone.
 */
#include "auth/client/api_error.h"

#include <array>
#include <string_view>

#include "auth/client/answer_fields.h"

namespace dravik_zozo_derez::auth::client {
namespace {

using namespace auth_errors;

bool one_of(const std::string& code, std::initializer_list<std::string_view> codes) {
  for (auto c : codes) {
    if (code == c) return true;
  }
  return false;
}

}  // namespace

ApiErrorBody parse_auth_api_error_text(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return {};
  AnswerFields f(*object);
  ApiErrorBody out;
  out.error = f.text("error", "code");
  out.message = f.text("message");
  out.retry_after_seconds = f.u64("retry_after_seconds");
  // Fields already filled are dropped too when the reader reports a problem, so a code is not used
  // from a half-read body.
  if (!f.ok()) return {};
  return out;
}

ApiErrorBody parse_auth_api_error(dravik_qes_core::net::Response& response) {
  auto body = dravik_qes_core::net::read_body_capped(response);
  if (!body) return {};
  return parse_auth_api_error_text(*body);
}

AuthError auth_error_from_code(std::uint16_t status, const ApiErrorBody& body) {
  if (body.error) {
    const std::string& code = *body.error;
    if (one_of(code, {"SESSION_DONE", "PINNING_FAIL", "INVALID_TOKEN", "INVALID_CHALLENGE_TOKEN", "SESSION_EXPIRED",
                      "INVALID_PURPOSE"})) {
      return SessionExpired{};
    }
    if (one_of(code, {"PHONE_REQUIRED", "INVALID_PHONE"})) return InvalidPhone{};
    if (code == "SMS_RATE_LIMIT") return SmsRateLimited{};
    if (code == "RESEND_TOO_SOON") return ResendTooSoon{body.retry_after_seconds};
    if (one_of(code, {"PASSWORD_REQUIRED", "PASSWORD_TOO_SHORT", "PASSWORD_TOO_WEAK"})) {
      return WeakPassword{body.message.value_or(std::string())};
    }
    if (code == "TOO_MANY_ATTEMPTS") return TooManyAttempts{};
    if (code == "EMAIL_ALREADY_EXISTS") return EmailTaken{};
    if (one_of(code, {"PHONE_ALREADY_EXISTS", "PHONE_ALREADY_VERIFIED"})) return PhoneTaken{};
  }
  // Reached without a code or with an unknown one. A bare 401 becomes Http{401} here; the device
  // endpoints, which treat it as an expired session, test for it themselves.
  switch (status) {
    case 403:
    case 410: return SessionExpired{};
    case 423: return TooManyAttempts{};
    case 429: return SmsRateLimited{};
    default: return Http{status};
  }
}

}  // namespace dravik_zozo_derez::auth::client
