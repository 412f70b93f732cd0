// Trusted-device, security-preference and set-up completion endpoints.
#include "auth/client/device.h"

#include "auth/client/answer_fields.h"
#include "auth/client/http_auth_client.h"
#include "net/http_client.h"

namespace dravik_zozo_derez::auth::client {
namespace {

using namespace auth_errors;

// None means the record is unusable, which read_security_prefs_body passes on as an unreadable
// answer instead of reporting that there is no device.
std::optional<TrustedDeviceInfo> read_trusted_device(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  AnswerFields f(v);
  TrustedDeviceInfo out;
  out.id = f.required_text("id");
  out.expires_at = f.required_text("expires_at");
  // The required reads hand back plain values and report trouble through f, so ok() has to be
  // asked after the last of them and before the record is used.
  if (!f.ok()) return std::nullopt;
  return out;
}

// The shared rule of device status, revocation and set-up completion: 401 is an expired
// session, any other failure status is Http; the body of a failure is not read.
AuthError status_only_error(std::uint16_t status) {
  if (status == 401) return SessionExpired{};
  return Http{status};
}

}  // namespace

// Only trusted has to be there; device_id and expires_at may stay none without making the answer
// unreadable.
std::optional<DeviceStatus> read_device_status(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  DeviceStatus out;
  out.trusted = f.required_boolean("trusted");
  out.device_id = f.text("device_id");
  out.expires_at = f.text("expires_at");
  if (!f.ok()) return std::nullopt;
  return out;
}

// The two levels mean different things: an empty optional is an unreadable body, while a contained
// false is a readable answer saying that nothing was revoked.
std::optional<bool> read_device_revoked(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  bool revoked = f.required_boolean("revoked");
  if (!f.ok()) return std::nullopt;
  return revoked;
}

std::optional<SecurityPrefs> read_security_prefs_body(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  SecurityPrefs out;
  out.desktop_session_days = f.required_u32("desktop_session_days");
  const Value* device = f.raw("trusted_device");
  // An absent device and an explicit null both mean no trusted device. Any other value must be a
  // complete record, or the whole answer is refused:
  // {"desktop_session_days":30,"trusted_device":null} reads as 30 days without a device, but
  // "trusted_device":{} gives none.
  if (device && !device->is_null()) {
    out.trusted_device = read_trusted_device(*device);
    if (!out.trusted_device) return std::nullopt;
  }
  if (!f.ok()) return std::nullopt;
  return out;
}

// The code is looked at before the status, so a 401 with STEP_UP_INVALID is StepUpInvalid and does
// not pass for an expired session. Codes outside these three fall through to the status. The
// general table of auth_error_from_code is not consulted, so a 429 stays Http{429}.
AuthError security_error_from_body(std::uint16_t status, const ApiErrorBody& body) {
  if (body.error) {
    const std::string& code = *body.error;
    if (code == "STEP_UP_REQUIRED") return StepUpRequired{};
    if (code == "STEP_UP_INVALID") return StepUpInvalid{};
    if (code == "INVALID_SESSION_DAYS") return InvalidSessionDays{};
  }
  if (status == 401) return SessionExpired{};
  return Http{status};
}

// Shows the order the endpoints here follow: a failure of exchange is passed on as it is, then the
// status is judged, and only a success body is read. A 2xx answer whose body is too large, cut off
// or not of the expected form becomes Malformed with a label naming the endpoint.
AuthTask<DeviceStatus> HttpAuthClient::device_status(std::string access_token, std::string device_token) {
  Value body = Value::object();
  body["device_token"] = std::move(device_token);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/device/status", std::move(access_token), body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) co_return std::unexpected(status_only_error(answer->status));
  auto text = success_body(*answer);
  auto status = text ? read_device_status(*text) : std::nullopt;
  if (!status) co_return std::unexpected(AuthError(Malformed{"device/status body"}));
  co_return std::move(*status);
}

AuthTask<bool> HttpAuthClient::revoke_device(std::string access_token, std::string device_token) {
  Value body = Value::object();
  body["device_token"] = std::move(device_token);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/device/revoke", std::move(access_token), body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) co_return std::unexpected(status_only_error(answer->status));
  auto text = success_body(*answer);
  auto revoked = text ? read_device_revoked(*text) : std::nullopt;
  // Tests whether a flag was read, not what it says, so an answered false gets past this line and
  // is returned as a success.
  if (!revoked) co_return std::unexpected(AuthError(Malformed{"device/revoke body"}));
  co_return *revoked;
}

AuthTask<SecurityPrefs> HttpAuthClient::read_security_prefs(std::string access_token) {
  auto answer = co_await exchange(
      request("GET", "/api/v2/auth/security-preferences", std::move(access_token), std::nullopt));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) {
    // Unlike the device endpoints, a refusal has its body read here, because only the code in it
    // tells a wanted step-up from an expired session.
    co_return std::unexpected(security_error_from_body(answer->status, parse_auth_api_error(*answer)));
  }
  auto text = success_body(*answer);
  auto prefs = text ? read_security_prefs_body(*text) : std::nullopt;
  if (!prefs) co_return std::unexpected(AuthError(Malformed{"security-preferences GET body"}));
  co_return std::move(*prefs);
}

AuthTask<SecurityPrefs> HttpAuthClient::write_security_prefs(std::string access_token,
                                                             std::uint32_t desktop_session_days,
                                                             std::optional<std::string> step_up_token) {
  Value body = Value::object();
  body["desktop_session_days"] = desktop_session_days;
  // Held in a variable, not passed straight to exchange, because the step-up header has to be
  // added before the request is moved away. It is none when the body could not be written as JSON;
  // the next line then leaves it alone and exchange answers Network.
  auto built = request("PATCH", "/api/v2/auth/security-preferences", std::move(access_token), body);
  if (built && step_up_token) built->headers.push_back({"X-Step-Up-Token", std::move(*step_up_token)});
  // A step-up token with a line break or another control character fails in the
  // HTTP client before anything is sent, which gives Network.
  auto answer = co_await exchange(std::move(built));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) {
    co_return std::unexpected(security_error_from_body(answer->status, parse_auth_api_error(*answer)));
  }
  auto text = success_body(*answer);
  auto prefs = text ? read_security_prefs_body(*text) : std::nullopt;
  if (!prefs) co_return std::unexpected(AuthError(Malformed{"security-preferences PATCH body"}));
  // Hands back the preferences as the server states them, not the number of days that was asked
  // for, so the caller should keep this record.
  co_return std::move(*prefs);
}

AuthTask<TokenPair> HttpAuthClient::complete_setup(std::string access_token) {
  // With no body given, request adds neither JSON nor a Content-Type header to this POST.
  auto answer = co_await exchange(request("POST", "/api/v2/setup/complete", std::move(access_token), std::nullopt));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) co_return std::unexpected(status_only_error(answer->status));
  auto text = success_body(*answer);
  auto pair = text ? read_token_pair(*text) : std::nullopt;
  if (!pair) co_return std::unexpected(AuthError(Malformed{"setup/complete body"}));
  co_return std::move(*pair);
}

}  // namespace dravik_zozo_derez::auth::client
