// Sign-in and token endpoints: login, refresh, logout.
#include "auth/client/tokens.h"

#include "auth/client/answer_fields.h"
#include "auth/client/http_auth_client.h"

namespace dravik_zozo_derez::auth::client {
namespace {

using namespace auth_errors;
constexpr const char* kLoginNeither = "login response had neither challenge_token nor access_token";

}  // namespace

// Joins the two parts with exactly one slash when the path begins with one: "host//" and "/api"
// give "host/api". Only the local view shrinks, not the caller's string, and an origin made of
// slashes alone leaves just the path.
std::string api_url(std::string_view origin, std::string_view path) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  std::string url(origin);
  url += path;
  return url;
}

// Shared by refresh and verify_second_factor. Both tokens are required, so a pair returned from
// here has both fields from the answer; the device token may be missing.
std::optional<TokenPair> read_token_pair(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  TokenPair out;
  out.access_token = f.required_text("access_token");
  out.refresh_token = f.required_text("refresh_token");
  out.device_token = f.text("device_token");
  if (!f.ok()) return std::nullopt;
  return out;
}

// Requires none of the fields, since a challenge answer and a token answer have different ones.
// Whether the set is usable is decided in login_answer_result.
std::optional<LoginRaw> read_login_raw(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  LoginRaw out;
  out.access_token = f.text("access_token");
  out.refresh_token = f.text("refresh_token");
  out.challenge_token = f.text("challenge_token");
  out.masked_phone = f.text("masked_phone");
  out.methods = f.texts("methods");
  out.expires_at = f.text("expires_at");
  out.setup_required = f.boolean("setup_required");
  if (!f.ok()) return std::nullopt;
  return out;
}

std::expected<LoginResult, AuthError> login_answer_result(LoginRaw raw) {
  if (raw.challenge_token) {
    // A missing methods list is treated like an empty one, so the challenge is still built.
    auto challenge = challenge_from_answer(std::move(*raw.challenge_token), std::move(raw.masked_phone),
                                           raw.methods.value_or(std::vector<std::string>{}));
    challenge.expires_at = std::move(raw.expires_at);
    return login_results::Challenge{std::move(challenge)};
  }
  // Checked before the set-up flag, so setup_required without both tokens is Malformed and not
  // SetupRequired.
  if (!raw.access_token || !raw.refresh_token) return std::unexpected(AuthError(Malformed{kLoginNeither}));
  // A missing flag counts as false. When it is true, the tokens are not passed on, as
  // SetupRequired carries no data.
  if (raw.setup_required.value_or(false)) return login_results::SetupRequired{};
  // LoginRaw has no device token, so the pair's device_token is left empty even when the caller
  // asked to remember the device.
  return login_results::Tokens{TokenPair{std::move(*raw.access_token), std::move(*raw.refresh_token), std::nullopt}};
}

AuthTask<LoginResult> HttpAuthClient::login(std::string email, std::string password,
                                            std::optional<std::string> device_token, bool remember_device) {
  Value body = Value::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["remember_device"] = remember_device;
  // Without a device token the key is left out of the body altogether; logout sends an explicit
  // null instead.
  if (device_token) body["device_token"] = std::move(*device_token);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/login", std::nullopt, body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // A 401 stays Http{401} here, in contrast to refresh: no session exists yet that could have
  // expired.
  if (!is_success(answer->status)) co_return std::unexpected(AuthError(Http{answer->status}));
  auto text = success_body(*answer);
  auto raw = text ? read_login_raw(*text) : std::nullopt;
  if (!raw) co_return std::unexpected(AuthError(Malformed{"login body"}));
  co_return login_answer_result(std::move(*raw));
}

// Trades a refresh token for a new pair. The old token is moved into the request, so callers must
// take the next one from the result.
AuthTask<TokenPair> HttpAuthClient::refresh(std::string refresh_token) {
  Value body = Value::object();
  body["refresh_token"] = std::move(refresh_token);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/refresh", std::nullopt, body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The server no longer accepts the refresh token, which callers must be able to tell from a
  // passing failure such as Http{503}.
  if (answer->status == 401) co_return std::unexpected(AuthError(SessionExpired{}));
  if (!is_success(answer->status)) co_return std::unexpected(AuthError(Http{answer->status}));
  auto text = success_body(*answer);
  auto pair = text ? read_token_pair(*text) : std::nullopt;
  if (!pair) co_return std::unexpected(AuthError(Malformed{"refresh body"}));
  co_return std::move(*pair);
}

// Reports a failed exchange or refusal like the other calls and does not touch stored secrets;
// clearing those is up to the caller. The answer's body is not read.
AuthTask<void> HttpAuthClient::logout(std::string refresh_token, std::optional<std::string> device_token) {
  Value body = Value::object();
  body["refresh_token"] = std::move(refresh_token);
  // Both branches are wrapped in Value because the conditional operator needs a common type for
  // the string and the null.
  body["device_token"] = device_token ? Value(std::move(*device_token)) : Value(nullptr);
  auto answer = co_await exchange(request("POST", "/api/v2/auth/logout", std::nullopt, body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) co_return std::unexpected(AuthError(Http{answer->status}));
  co_return AuthResult<void>{};
}

}  // namespace dravik_zozo_derez::auth::client
