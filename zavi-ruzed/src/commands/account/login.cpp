/*
 * Carries a sign-in from the password to an established session. A login ends in a session, a
 * second-factor challenge or a demand for setup, and the verification turns its tokens into a
 * session the same way a direct login does. The login leaves the user's two remember choices on
 * the session object, where the verification later reads the device choice, so the login must run
 * first. Failures are answered as the client's message text.
 */
#include "commands/account/login.h"

#include <variant>

#include "auth/account_key.h"
#include "auth/sign_in.h"
#include "logging/log.h"

namespace dravik_zozo_derez::commands::account {
namespace {

namespace client = auth::client;

// An absent value becomes a JSON null, so the member is present in the answer either way.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

asio::awaitable<CommandAnswer> auth_login(auth::SessionManager& session, std::string email, std::string password,
                                          bool remember_me, bool remember_device) {
  // Stored before the outcome is known, because a login that needs a second factor finishes in
  // another command. A refused login leaves them set.
  session.remember_me.store(remember_me);
  session.remember_device.store(remember_device);
  std::optional<std::string> device_token;
  // The key must be made before the email is moved into the login call. An empty key skips the
  // lookup, and the login goes out without a device token.
  const std::string key = auth::account_key(email);
  if (!key.empty()) {
    auto stored = session.store().keychain_get(auth::device_token_name(key));
    if (stored && stored->has_value()) device_token = std::move(**stored);  // a failed read is no token
  }
  auto result = co_await session.client().login(std::move(email), std::move(password), std::move(device_token),
                                                remember_device);
  if (!result) {
    // The debug form names the failure's kind and status, never a text the user typed.
    dravik_qes_core::logging::info("dravik_zozo_derez::auth", "login refused: {}", client::auth_error_debug(result.error()));
    co_return fail_with(client::auth_error_message(result.error()));
  }
  if (auto* tokens = std::get_if<client::login_results::Tokens>(&*result)) {
    auto view = co_await auth::establish_session(session, std::move(tokens->tokens));
    if (!view) co_return fail_with(client::auth_error_message(view.error()));
    co_return tagged("authenticated", auth::auth_status_json(*view));
  }
  if (auto* challenge = std::get_if<client::login_results::Challenge>(&*result)) {
    co_return tagged("mfa_required", auth::challenge_json(challenge->challenge));
  }
  // The outcome left once tokens and a challenge are ruled out.
  co_return tagged("setup_required", Json::object());
}

asio::awaitable<CommandAnswer> auth_verify_mfa(auth::SessionManager& session, std::string challenge_token,
                                               std::string method, std::string code) {
  // The parse serves only as a check: an unknown method is refused before any request is sent, and
  // the text itself goes to the client.
  auto parsed = auth::parse_mfa_method(method);
  if (auto* refusal = std::get_if<std::string>(&parsed)) co_return fail_with(*refusal);
  auto pair = co_await session.client().verify_second_factor(std::move(challenge_token), std::move(method),
                                                             std::move(code));
  if (!pair) co_return fail_with(client::auth_error_message(pair.error()));
  // Taken out before the pair is handed on, because it is stored below under its own condition.
  // The reset is needed: an optional that was moved from still counts as holding a value.
  std::optional<std::string> device_token = std::move(pair->device_token);
  pair->device_token.reset();
  auto view = co_await auth::establish_session(session, std::move(*pair));
  if (!view) co_return fail_with(client::auth_error_message(view.error()));
  // The computer is trusted only when the user asked for it at the login; a
  // token the server sent anyway would skip the next second factor.
  const std::string key = auth::account_key(view->email);
  // The key comes from the email of the established session, as this command is given none.
  // Nothing is stored before the session stands.
  if (device_token && session.remember_device.load() && !key.empty()) {
    (void)session.store().keychain_set(auth::device_token_name(key), *device_token);  // failure ignored
  }
  co_return auth::auth_status_json(*view);
}

asio::awaitable<CommandAnswer> auth_resend_otp(auth::SessionManager& session, std::string challenge_token,
                                               std::string method) {
  // The same check as in the verification, so both commands accept the same methods.
  auto parsed = auth::parse_mfa_method(method);
  if (auto* refusal = std::get_if<std::string>(&parsed)) co_return fail_with(*refusal);
  auto info = co_await session.client().init_second_factor(std::move(challenge_token), std::move(method));
  if (!info) co_return fail_with(client::auth_error_message(info.error()));
  Json out = Json::object();
  out["masked_phone"] = optional_json(info->masked_phone);
  out["retry_after_seconds"] = optional_json(info->retry_after_seconds);
  co_return out;
}

}  // namespace dravik_zozo_derez::commands::account
