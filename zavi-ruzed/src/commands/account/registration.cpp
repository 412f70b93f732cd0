/*
 * Takes a new account from the form to a signed-in session. auth_register receives either tokens
 * or a challenge; a challenge is answered through auth_verify_setup_otp, and both ways hand their
 * tokens to finish_setup. If that ends as SetupPending, auth_complete_setup runs it again with the
 * pending tokens of the session state.
 */
#include "commands/account/registration.h"

#include <variant>

#include "auth/sign_in.h"
#include "text/white_space.h"

namespace dravik_zozo_derez::commands::account {
namespace {

namespace client = auth::client;

std::string trimmed(const std::string& s) { return std::string(dravik_qes_core::text::trim_white_space(s)); }

// The answer of the two set-up commands for the outcome of finish_setup.
CommandAnswer setup_reply(auth::SetupOutcome outcome) {
  if (auto* view = std::get_if<auth::AuthStatus>(&outcome)) return tagged("authenticated", auth::auth_status_json(*view));
  // A pending set-up is a tagged answer and not a failure, so the page can tell it apart and call
  // auth_complete_setup. With both other outcomes ruled out, the std::get below finds the
  // AuthError.
  if (auto* pending = std::get_if<auth::SetupPending>(&outcome)) {
    Json rest = Json::object();
    rest["message"] = client::auth_error_message(pending->error);
    return tagged("complete_pending", rest);
  }
  return fail_with(client::auth_error_message(std::get<client::AuthError>(outcome)));
}

}  // namespace

asio::awaitable<CommandAnswer> auth_register(auth::SessionManager& session, Registration form) {
  // Both choices are stored before the server is asked, because a challenge ends this command and
  // the set-up then finishes in a later one that gets no form. Nothing here takes them back when
  // the registration fails.
  session.remember_me.store(form.remember_me);
  {
    auto lock = co_await session.session_lock().scoped_lock();
    session.state().pending_marketing_consent = form.marketing_consent;
  }
  std::string email = trimmed(form.email);
  std::string first_name = trimmed(form.first_name);
  std::string last_name = trimmed(form.last_name);
  std::string phone = trimmed(form.phone);
  auto result = co_await session.client().register_account(std::move(email), std::move(form.password),
                                                           std::move(first_name), std::move(last_name),
                                                           std::move(phone));
  if (!result) co_return fail_with(client::auth_error_message(result.error()));
  if (auto* challenge = std::get_if<client::register_results::Challenge>(&*result)) {
    co_return tagged("otp_required", auth::challenge_json(challenge->challenge));
  }
  client::TokenPair pair = std::move(std::get<client::register_results::Tokens>(*result).tokens);
  auto outcome = co_await auth::finish_setup(session, std::move(pair));
  if (auto* view = std::get_if<auth::AuthStatus>(&outcome)) {
    co_return tagged("authenticated", auth::auth_status_json(*view));
  }
  // setup_reply is not used here, as it would answer "complete_pending", a tag this command does
  // not give.
  if (auto* pending = std::get_if<auth::SetupPending>(&outcome)) {
    co_return fail_with(client::auth_error_message(pending->error));
  }
  co_return fail_with(client::auth_error_message(std::get<client::AuthError>(outcome)));
}

asio::awaitable<CommandAnswer> auth_change_register_phone(auth::SessionManager& session, std::string challenge_token,
                                                          std::string phone) {
  std::string cleaned = trimmed(phone);
  auto result = co_await session.client().change_register_phone(std::move(challenge_token), std::move(cleaned));
  if (!result) co_return fail_with(client::auth_error_message(result.error()));
  if (auto* challenge = std::get_if<client::register_results::Challenge>(&*result)) {
    co_return auth::challenge_json(challenge->challenge);
  }
  // Tokens are no valid answer to a changed number, so they are dropped and nobody is signed in by
  // them.
  co_return fail_with(client::auth_error_message(client::auth_errors::Malformed{"change-phone returned tokens"}));
}

asio::awaitable<CommandAnswer> auth_verify_setup_otp(auth::SessionManager& session, std::string challenge_token,
                                                     std::string code) {
  std::string method = "phone_otp";  // the registration's one method
  auto pair = co_await session.client().verify_second_factor(std::move(challenge_token), std::move(method),
                                                             std::move(code));
  if (!pair) co_return fail_with(client::auth_error_message(pair.error()));
  pair->device_token.reset();  // a registration trusts no device
  co_return setup_reply(co_await auth::finish_setup(session, std::move(*pair)));
}

asio::awaitable<CommandAnswer> auth_complete_setup(auth::SessionManager& session) {
  std::optional<client::TokenPair> pending;
  {
    auto lock = co_await session.session_lock().scoped_lock();
    // Copied, not moved: the state keeps its tokens while finish_setup works on the copy. The
    // block releases the lock before that call.
    pending = session.state().pending_tokens;
  }
  if (!pending) co_return fail_with(client::auth_error_message(client::auth_errors::SessionExpired{}));
  co_return setup_reply(co_await auth::finish_setup(session, std::move(*pending)));
}

}  // namespace dravik_zozo_derez::commands::account
