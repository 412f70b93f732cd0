/*
 * Adapts dispatcher calls to the bodies in commands::account and commands::org. A typical handler
 * fetches the shared session manager, answers with a not-available failure when there is none,
 * reads its arguments and awaits the body, whose answer is passed on unchanged. The handlers keep
 * no state between calls; what lasts lives in the manager and the other objects of the app state.
 * Arguments are not judged here: an absent text becomes an empty string and an absent flag becomes
 * false. The names in register_account_commands connect the handlers to the dispatcher.
 */
#include "dispatch/account_commands.h"

#include <memory>

#include "auth/session_manager.h"
#include "bulk/list_registry.h"
#include "commands/account/login.h"
#include "commands/account/logout.h"
#include "commands/account/registration.h"
#include "commands/account/security.h"
#include "commands/account/session.h"
#include "commands/org/org_commands.h"

namespace dravik_zozo_derez::dispatch {
namespace {

namespace acc = commands::account;
namespace org = commands::org;

// Arguments are read into named values before a body is awaited: g++ 12
// mishandles temporaries inside a co_await operand.
std::string text(const Invocation& inv, std::string_view key) { return inv.args.text(key).value_or(""); }
// An absent or non-boolean value gives false, so a consent or remember choice that was not sent
// counts as not made.
bool flag(const Invocation& inv, std::string_view key) { return inv.args.boolean(key).value_or(false); }

// May be null, so callers test it before use. They hold the shared pointer in a local for the
// whole coroutine, which keeps the manager alive while a body that took it by reference is
// suspended.
std::shared_ptr<auth::SessionManager> session_of(Invocation& inv) { return inv.app.state.get<auth::SessionManager>(); }

// The failure text is built from the name in the command's table row, so one helper serves every
// handler that needs a session.
Answer unavailable(Invocation& inv) { return fail_text(not_available_text(inv.spec.name)); }

// Built anew for each call from the app context and the web app host setting, then moved into the
// body. The host setting is copied into a string of its own.
org::OrgEndpoint org_endpoint(const Invocation& inv) {
  return org::OrgEndpoint{inv.app.context.server_origin, inv.app.context.server_ca_file,
                          std::string(app::webapp_host_setting())};
}


// The flags can be read inside the awaited call because flag() gives a plain bool; the email and
// password are strings and are named first, then moved.
asio::awaitable<Answer> auth_login(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string email = text(inv, "email");
  std::string password = text(inv, "password");
  co_return co_await acc::auth_login(*session, std::move(email), std::move(password), flag(inv, "rememberMe"),
                                     flag(inv, "rememberDevice"));
}

// All three values are passed on as received. An absent one reaches the body as an empty string,
// so telling a usable code from an empty one is the body's work.
asio::awaitable<Answer> auth_verify_mfa(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string challenge = text(inv, "challengeToken");
  std::string method = text(inv, "method");
  std::string code = text(inv, "code");
  co_return co_await acc::auth_verify_mfa(*session, std::move(challenge), std::move(method), std::move(code));
}

// Takes the challenge token from the page again, since this handler remembers nothing from the
// login call.
asio::awaitable<Answer> auth_resend_otp(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string challenge = text(inv, "challengeToken");
  std::string method = text(inv, "method");
  co_return co_await acc::auth_resend_otp(*session, std::move(challenge), std::move(method));
}

asio::awaitable<Answer> auth_register(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  // The fields are filled by position, so this order must follow the declaration of Registration.
  // The first five are all strings: swapping two of them, such as phone and lastName, would still
  // compile and put the values in the wrong fields.
  acc::Registration form{text(inv, "email"),   text(inv, "password"),          text(inv, "firstName"),
                         text(inv, "lastName"), text(inv, "phone"),             flag(inv, "marketingConsent"),
                         flag(inv, "rememberMe")};
  co_return co_await acc::auth_register(*session, std::move(form));
}

// The phone is passed together with the challenge token and not with the whole form; the other
// registration fields are not sent again.
asio::awaitable<Answer> auth_change_register_phone(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string challenge = text(inv, "challengeToken");
  std::string phone = text(inv, "phone");
  co_return co_await acc::auth_change_register_phone(*session, std::move(challenge), std::move(phone));
}

asio::awaitable<Answer> auth_verify_setup_otp(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string challenge = text(inv, "challengeToken");
  std::string code = text(inv, "code");
  co_return co_await acc::auth_verify_setup_otp(*session, std::move(challenge), std::move(code));
}

// Reads no arguments, so whatever the body needs from the earlier steps has to come from the
// session manager.
asio::awaitable<Answer> auth_complete_setup(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  co_return co_await acc::auth_complete_setup(*session);
}

asio::awaitable<Answer> auth_logout(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  // Unlike the session, a missing list registry does not stop the logout: the body then gets a
  // null pointer. The local shared pointer keeps the registry alive until the awaited logout has
  // finished, as the body receives a raw pointer.
  auto lists = inv.app.state.get<bulk::BulkListRegistry>();
  co_return co_await acc::auth_logout(*session, lists.get());
}

asio::awaitable<Answer> session_status(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  co_return co_await acc::session_status(*session);
}

asio::awaitable<Answer> restore_session(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  // Kept optional instead of going through text(), so the body can tell an absent accountId from
  // an empty one.
  std::optional<std::string> account = inv.args.text("accountId");
  co_return co_await acc::restore_session(*session, std::move(account));
}

// The one handler here without a session check, so the saved accounts can be listed even when
// there is no session manager. It awaits nothing, and is a coroutine so that it fits
// register_async like the others.
asio::awaitable<Answer> saved_accounts(Invocation&) { co_return acc::saved_accounts(); }

asio::awaitable<Answer> forget_account(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  // The manager is needed just for its store. The body is called directly and not awaited, so the
  // temporary string from text() is no trouble here.
  co_return acc::forget_account(session->store(), text(inv, "accountId"));
}

asio::awaitable<Answer> security_prefs_get(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  co_return co_await acc::security_prefs_get(*session);
}

asio::awaitable<Answer> security_prefs_set(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  // An absent days value reaches the body as 0, not as an error.
  auto days = static_cast<std::uint32_t>(inv.args.unsigned_integer("days").value_or(0));
  // Stays optional, so a call without a step-up token differs from one with an empty token.
  std::optional<std::string> step_up = inv.args.text("stepUpToken");
  co_return co_await acc::security_prefs_set(*session, days, std::move(step_up));
}

asio::awaitable<Answer> security_device_status(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  co_return co_await acc::security_device_status(*session);
}

asio::awaitable<Answer> security_device_forget(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  co_return co_await acc::security_device_forget(*session);
}

// Passes on the chosen method alone; the code comes later, in a separate call to
// security_step_up_verify.
asio::awaitable<Answer> security_step_up_init(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string method = text(inv, "method");
  co_return co_await acc::security_step_up_init(*session, std::move(method));
}

// The page sends the method again with the code, because nothing from security_step_up_init is
// kept in these handlers.
asio::awaitable<Answer> security_step_up_verify(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  std::string method = text(inv, "method");
  std::string code = text(inv, "code");
  co_return co_await acc::security_step_up_verify(*session, std::move(method), std::move(code));
}

// Organisation bodies take the runtime and an endpoint besides the session, which the account
// bodies above do not. The session check comes first, so no endpoint is built for a call that
// cannot go on.
asio::awaitable<Answer> org_list(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  org::OrgEndpoint endpoint = org_endpoint(inv);
  co_return co_await org::org_list(inv.app.runtime, *session, std::move(endpoint));
}

asio::awaitable<Answer> org_members(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  org::OrgEndpoint endpoint = org_endpoint(inv);
  std::string org_id = text(inv, "orgId");
  co_return co_await org::org_members(inv.app.runtime, *session, std::move(endpoint), std::move(org_id));
}

asio::awaitable<Answer> org_invites(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  org::OrgEndpoint endpoint = org_endpoint(inv);
  std::string org_id = text(inv, "orgId");
  co_return co_await org::org_invites(inv.app.runtime, *session, std::move(endpoint), std::move(org_id));
}

// An acknowledged flag that was not sent arrives as false, so the body can tell that the user has
// not confirmed.
asio::awaitable<Answer> org_invite_create(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  org::OrgEndpoint endpoint = org_endpoint(inv);
  std::string org_id = text(inv, "orgId");
  std::string email = text(inv, "email");
  co_return co_await org::org_invite_create(inv.app.runtime, *session, std::move(endpoint), std::move(org_id),
                                            std::move(email), flag(inv, "acknowledged"));
}

// The organisation id and the invite id are both strings, so their order in the call must match
// the body's parameters; the compiler would not notice a swap.
asio::awaitable<Answer> org_invite_revoke(Invocation& inv) {
  auto session = session_of(inv);
  if (!session) co_return unavailable(inv);
  org::OrgEndpoint endpoint = org_endpoint(inv);
  std::string org_id = text(inv, "orgId");
  std::string invite_id = text(inv, "inviteId");
  co_return co_await org::org_invite_revoke(inv.app.runtime, *session, std::move(endpoint), std::move(org_id),
                                            std::move(invite_id));
}

}  // namespace

// Everything is registered as async because the handlers are coroutines. The string is the command
// name that the dispatcher is given, so renaming a function here does not change the command,
// while changing the string does.
void register_account_commands(Dispatcher& d) {
  d.register_async("auth_login", auth_login);
  d.register_async("auth_verify_mfa", auth_verify_mfa);
  d.register_async("auth_resend_otp", auth_resend_otp);
  d.register_async("auth_register", auth_register);
  d.register_async("auth_change_register_phone", auth_change_register_phone);
  d.register_async("auth_verify_setup_otp", auth_verify_setup_otp);
  d.register_async("auth_complete_setup", auth_complete_setup);
  d.register_async("auth_logout", auth_logout);
  d.register_async("session_status", session_status);
  d.register_async("restore_session", restore_session);
  d.register_async("saved_accounts", saved_accounts);
  d.register_async("forget_account", forget_account);
  d.register_async("security_prefs_get", security_prefs_get);
  d.register_async("security_prefs_set", security_prefs_set);
  d.register_async("security_device_status", security_device_status);
  d.register_async("security_device_forget", security_device_forget);
  d.register_async("security_step_up_init", security_step_up_init);
  d.register_async("security_step_up_verify", security_step_up_verify);
  d.register_async("org_list", org_list);
  d.register_async("org_members", org_members);
  d.register_async("org_invites", org_invites);
  d.register_async("org_invite_create", org_invite_create);
  d.register_async("org_invite_revoke", org_invite_revoke);
}

}  // namespace dravik_zozo_derez::dispatch
