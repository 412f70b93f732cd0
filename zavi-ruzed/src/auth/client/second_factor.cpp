// Second-factor endpoints: resend the code of a challenge and verify it for a token pair.
#include "auth/client/second_factor.h"

#include "auth/client/answer_fields.h"
#include "auth/client/http_auth_client.h"

namespace dravik_zozo_derez::auth::client {

using namespace auth_errors;

// Both fields are optional, so a successful resend may leave the caller without a phone hint or a
// waiting time.
std::optional<ResendInfo> read_resend_info(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  ResendInfo out;
  out.masked_phone = f.text("masked_phone");
  out.retry_after_seconds = f.u64("retry_after_seconds");
  if (!f.ok()) return std::nullopt;
  return out;
}

// Falls back to ResendTooSoon without a waiting time whenever the body is missing or cannot be
// read, so a 429 still yields a usable error.
AuthError resend_refusal(std::optional<std::string_view> body) {
  if (!body) return ResendTooSoon{};
  auto object = answer_object(*body);
  if (!object) return ResendTooSoon{};
  AnswerFields f(*object);
  auto code = f.text("error", "code");
  auto seconds = f.u64("retry_after_seconds");
  if (!f.ok()) return ResendTooSoon{};
  // This code is the only one that changes the kind of error, and the waiting time is not carried
  // along with it.
  if (code && *code == "SMS_RATE_LIMIT") return SmsRateLimited{};
  // With retry_after_seconds 30 and any other code, or none, the result is ResendTooSoon{30};
  // without that field the waiting time stays empty.
  return ResendTooSoon{seconds};
}

AuthTask<ResendInfo> HttpAuthClient::init_second_factor(std::string challenge_token, std::string method) {
  Value body = Value::object();
  body["challenge_token"] = std::move(challenge_token);
  body["method"] = std::move(method);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/2fa/init", std::nullopt, body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Must come before the general status check, which would report Http{429} and lose the reason
  // and waiting time held in the body.
  if (answer->status == 429) {
    auto text = success_body(*answer);
    // The view refers to text, which has to stay alive until resend_refusal returns.
    co_return std::unexpected(resend_refusal(text ? std::optional<std::string_view>(*text) : std::nullopt));
  }
  if (!is_success(answer->status)) co_return std::unexpected(AuthError(Http{answer->status}));
  auto text = success_body(*answer);
  auto info = text ? read_resend_info(*text) : std::nullopt;
  if (!info) co_return std::unexpected(AuthError(Malformed{"2fa/init body"}));
  co_return std::move(*info);
}

// Exchanges the challenge token and the typed code for a token pair. Refusals are told apart by
// status alone; the error body is not parsed.
AuthTask<TokenPair> HttpAuthClient::verify_second_factor(std::string challenge_token, std::string method,
                                                         std::string code) {
  Value body = Value::object();
  body["challenge_token"] = std::move(challenge_token);
  body["method"] = std::move(method);
  body["otp"] = std::move(code);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/2fa/verify", std::nullopt, body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) {
    // Only 410 and 423 have a meaning of their own here. Any other refusal, such as 400, 401 or
    // 500, ends as VerificationFailed, so a 401 is not taken for an expired session.
    if (answer->status == 410) co_return std::unexpected(AuthError(SessionExpired{}));
    if (answer->status == 423) co_return std::unexpected(AuthError(TooManyAttempts{}));
    co_return std::unexpected(AuthError(VerificationFailed{}));
  }
  auto text = success_body(*answer);
  // Uses the same reader as refresh, so an answer that lacks either token is Malformed, while a
  // missing device token is accepted.
  auto pair = text ? read_token_pair(*text) : std::nullopt;
  if (!pair) co_return std::unexpected(AuthError(Malformed{"2fa/verify body"}));
  co_return std::move(*pair);
}

}  // namespace dravik_zozo_derez::auth::client
