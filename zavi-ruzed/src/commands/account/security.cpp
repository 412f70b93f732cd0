/*
 * Answers the page's security commands as JSON. Most commands wrap one client call in a named
 * operation that takes an access token and hand it to session_call, which supplies the token and
 * returns the result or an error for fail_with. The device commands first look up the name of the
 * stored device token and then the token itself, and make no server call when either is absent.
 */
#include "commands/account/security.h"

namespace dravik_zozo_derez::commands::account {
namespace {

namespace client = auth::client;

// The operations are named before they are awaited: g++ 12 destroys the
// captures of a lambda written inside a co_await operand twice.

template <class T>
Json optional_json(const std::optional<T>& v) {
  // An empty optional becomes an explicit null, so the key stays in the object and the page sees
  // the same shape each time.
  return v ? Json(*v) : Json(nullptr);
}

std::optional<std::string> device_token(auth::SessionManager& session, const std::string& name) {
  auto stored = session.store().keychain_get(name);
  if (!stored || !stored->has_value()) return std::nullopt;  // a failed read is no token
  // The first dereference opens the read's result, the second the optional inside it; the check
  // above covers both.
  return std::move(**stored);
}

}  // namespace

Json security_prefs_json(const client::SecurityPrefs& prefs) {
  Json out = Json::object();
  out["desktop_session_days"] = prefs.desktop_session_days;
  if (prefs.trusted_device) {
    Json device = Json::object();
    device["id"] = prefs.trusted_device->id;
    device["expires_at"] = prefs.trusted_device->expires_at;
    out["trusted_device"] = std::move(device);
  } else {
    out["trusted_device"] = nullptr;
  }
  return out;
}

Json device_status_json(const client::DeviceStatus& status) {
  Json out = Json::object();
  out["trusted"] = status.trusted;
  out["expires_at"] = optional_json(status.expires_at);
  out["device_id"] = optional_json(status.device_id);
  return out;
}

asio::awaitable<CommandAnswer> security_prefs_get(auth::SessionManager& session) {
  // The operation holds a plain pointer to the session's client, so the session must outlive the
  // awaited call.
  auto op = [api = &session.client()](std::string token) { return api->read_security_prefs(std::move(token)); };
  auto prefs = co_await session.session_call(std::move(op));
  if (!prefs) co_return fail_with(client::auth_error_message(prefs.error()));
  co_return security_prefs_json(*prefs);
}

asio::awaitable<CommandAnswer> security_prefs_set(auth::SessionManager& session, std::uint32_t days,
                                                  std::optional<std::string> step_up_token) {
  // The step-up token is moved into the operation but passed on as a copy, so calling the
  // operation again would send the same values.
  auto op = [api = &session.client(), days, step_up_token = std::move(step_up_token)](std::string token) {
    return api->write_security_prefs(std::move(token), days, step_up_token);
  };
  auto prefs = co_await session.session_call(std::move(op));
  if (!prefs) co_return fail_with(client::auth_error_message(prefs.error()));
  co_return security_prefs_json(*prefs);
}

asio::awaitable<CommandAnswer> security_device_status(auth::SessionManager& session) {
  // The answer when no key name or no stored token is found; the server is not asked then, and the
  // page gets a status instead of a failure.
  const client::DeviceStatus untrusted{};
  auto name = co_await session.device_token_key();
  if (!name) co_return device_status_json(untrusted);
  auto device = device_token(session, *name);
  if (!device) co_return device_status_json(untrusted);
  auto op = [api = &session.client(), device = std::move(*device)](std::string token) {
    return api->device_status(std::move(token), device);
  };
  auto status = co_await session.session_call(std::move(op));
  if (!status) co_return fail_with(client::auth_error_message(status.error()));
  co_return device_status_json(*status);
}

asio::awaitable<CommandAnswer> security_device_forget(auth::SessionManager& session) {
  // The name is needed twice, to read the token and to discard it at the end. Without a name there
  // is nothing to forget, which still answers null.
  auto name = co_await session.device_token_key();
  if (!name) co_return Json(nullptr);
  if (auto device = device_token(session, *name)) {
    // The answer is not looked at: the local token goes either way.
    auto op = [api = &session.client(), device = std::move(*device)](std::string token) {
      return api->revoke_device(std::move(token), device);
    };
    (void)co_await session.session_call(std::move(op));
  }
  // Also reached when the token could not be read, so an entry that failed to read is discarded
  // too.
  session.store().keychain_discard(*name);
  co_return Json(nullptr);
}

asio::awaitable<CommandAnswer> security_step_up_init(auth::SessionManager& session, std::string method) {
  auto op = [api = &session.client(), method = std::move(method)](std::string token) {
    return api->start_step_up(std::move(token), method);
  };
  auto init = co_await session.session_call(std::move(op));
  if (!init) co_return fail_with(client::auth_error_message(init.error()));
  Json out = Json::object();
  // The method reported is the one in the server's reply, which need not be the one asked for.
  out["method"] = init->method;
  out["masked_phone"] = optional_json(init->masked_phone);
  co_return out;
}

asio::awaitable<CommandAnswer> security_step_up_verify(auth::SessionManager& session, std::string method,
                                                       std::string code) {
  auto token = co_await session.step_up_verify(std::move(method), std::move(code));
  if (!token) co_return fail_with(client::auth_error_message(token.error()));
  Json out = Json::object();
  // Here the token goes to the page, since security_prefs_set takes one as an argument;
  // bulk_list_reactivate wipes its own instead.
  out["step_up_token"] = *token;
  co_return out;
}

}  // namespace dravik_zozo_derez::commands::account
