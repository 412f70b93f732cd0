// Step-up endpoints: start a step-up and verify its code for a step-up token.
#include "auth/client/step_up.h"

#include "auth/client/answer_fields.h"
#include "auth/client/http_auth_client.h"

namespace dravik_zozo_derez::auth::client {

using namespace auth_errors;

// The method is required and the phone hint is not: without a method the answer is refused, and
// start_step_up reports it as Malformed.
std::optional<StepUpInit> read_step_up_init(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  StepUpInit out;
  out.method = f.required_text("method");
  out.masked_phone = f.text("masked_phone");
  if (!f.ok()) return std::nullopt;
  return out;
}

std::optional<std::string> read_step_up_token(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  std::string token = f.required_text("step_up_token");
  if (!f.ok()) return std::nullopt;
  return token;
}

// A known code in the body outweighs the status: PHONE_NOT_SET sent with status 400 still gives
// Http{404}. The status decides only when there is no code or an unknown one.
AuthError step_up_start_error(std::uint16_t status, const ApiErrorBody& body) {
  if (body.error) {
    const std::string& code = *body.error;
    if (code == "PHONE_NOT_SET") return Http{404};
    // Both codes lead to the same error, which keeps the waiting time from the body if there was
    // one.
    if (code == "SMS_RATE_LIMIT" || code == "RESEND_TOO_SOON") return StepUpResendTooSoon{body.retry_after_seconds};
    if (code == "UNKNOWN_METHOD") return Http{400};
    if (code == "WEBAUTHN_CONFIG_MISSING") return Http{500};
    // The refusal of a passkey step-up, which this program does not offer.
    if (code == "PASSKEY_PLANNED_PLAN_3") return Http{501};
  }
  // Reached for a missing or unknown code only, so a 401 that carries UNKNOWN_METHOD is reported
  // as Http{400} and not as an expired session.
  if (status == 401) return SessionExpired{};
  return Http{status};
}

// Same order as step_up_start_error: the body's code first, then the status. The table is separate
// because the same status or code can mean something else at this step.
AuthError step_up_verify_error(std::uint16_t status, const ApiErrorBody& body) {
  if (body.error) {
    const std::string& code = *body.error;
    if (code == "OTP_EXPIRED") return VerificationFailed{};
    // A wrong code has its own error, distinct from the VerificationFailed of an expired one.
    if (code == "INVALID_CODE") return StepUpInvalid{};
    if (code == "TOO_MANY_ATTEMPTS") return TooManyAttempts{};
    // These codes keep the received status and must return before the switch. REPLAY with status
    // 401, for example, gives Http{401}, where the switch would give SessionExpired.
    if (code == "REPLAY" || code == "MISSING_PARAMS" || code == "UNKNOWN_METHOD" || code == "NO_TOTP_FACTOR" ||
        code == "VERIFICATION_FAILED") {
      return Http{status};
    }
  }
  // Fallback for answers without a known code. Here 410 matches the OTP_EXPIRED case, whereas
  // verify_second_factor maps 410 to SessionExpired.
  switch (status) {
    case 401: return SessionExpired{};
    case 410: return VerificationFailed{};
    case 423: return TooManyAttempts{};
    default: return Http{status};
  }
}

// Needs the access token of a signed-in session, unlike the second-factor calls, which are
// identified by a challenge token in the body.
AuthTask<StepUpInit> HttpAuthClient::start_step_up(std::string access_token, std::string method) {
  Value body = Value::object();
  body["method"] = std::move(method);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/step-up/init", std::move(access_token), body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) {
    co_return std::unexpected(step_up_start_error(answer->status, parse_auth_api_error(*answer)));
  }
  auto text = success_body(*answer);
  auto init = text ? read_step_up_init(*text) : std::nullopt;
  if (!init) co_return std::unexpected(AuthError(Malformed{"step-up/init body"}));
  co_return std::move(*init);
}

// Yields only the step-up token; the session's own tokens are neither returned nor replaced. The
// method goes out again with the code, because the body holds no reference to the earlier
// start_step_up.
AuthTask<std::string> HttpAuthClient::verify_step_up(std::string access_token, std::string method, std::string code) {
  Value body = Value::object();
  body["method"] = std::move(method);
  body["code"] = std::move(code);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/step-up/verify", std::move(access_token), body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) {
    co_return std::unexpected(step_up_verify_error(answer->status, parse_auth_api_error(*answer)));
  }
  auto text = success_body(*answer);
  auto token = text ? read_step_up_token(*text) : std::nullopt;
  if (!token) co_return std::unexpected(AuthError(Malformed{"step-up/verify body"}));
  co_return std::move(*token);
}

}  // namespace dravik_zozo_derez::auth::client
