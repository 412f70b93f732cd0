/*
 * Signs the account out locally, whatever the server says. The e-mail and access token are copied
 * from the session state under its lock; the device and refresh tokens come from the credential
 * store. The server is told with whichever tokens were found, then the stored entries, the session
 * and the bulk list are emptied in that order.
 */
#include "commands/account/logout.h"

#include "auth/account_key.h"
#include "auth/saved_accounts.h"
#include "logging/log.h"

namespace dravik_zozo_derez::commands::account {
namespace {

std::optional<std::string> read_secret(auth::CredentialStore& store, const std::string& user) {
  auto stored = store.keychain_get(user);
  if (!stored || !stored->has_value()) return std::nullopt;  // a failed read counts as absent
  return std::move(**stored);
}

}  // namespace

asio::awaitable<CommandAnswer> auth_logout(auth::SessionManager& session, bulk::BulkListRegistry* lists) {
  std::optional<std::string> email;
  std::optional<std::string> access;
  {
    auto lock = co_await session.session_lock().scoped_lock();
    if (session.state().view) email = session.state().view->email;
    access = session.state().access_token;
  }
  auth::CredentialStore& store = session.store();
  if (email && !email->empty()) {
    const std::string key = auth::account_key(*email);
    const std::string device_name = auth::device_token_name(key);
    // Both tokens are read before the discards below, since the server calls need them. Without a
    // refresh token only the device can be revoked, and that takes both the access and the device
    // token.
    auto device = read_secret(store, device_name);
    auto refresh = read_secret(store, key);
    // The server's answer changes nothing below: the local clean-up runs offline too.
    if (refresh) {
      (void)co_await session.client().logout(std::move(*refresh), device);
    } else if (access && device) {
      (void)co_await session.client().revoke_device(*access, *device);
    }
    store.keychain_discard(key);
    store.keychain_discard(device_name);
    auth::remove_saved_account(key);
  }
  // Outside the e-mail check, because restore_session falls back to this entry when no account is
  // saved.
  store.keychain_discard(auth::kLegacyTokenName);
  co_await session.set_signed_out();
  dravik_qes_core::logging::info("dravik_zozo_derez::auth", "signed out");
  if (lists) lists->clear();
  co_return Json(nullptr);
}

}  // namespace dravik_zozo_derez::commands::account
