// The security commands of the main page: session-length preference, the
// trusted device and the step-up verification, each one authorised call.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "auth/session_manager.h"
#include "commands/account/answer.h"

namespace dravik_zozo_derez::commands::account {

// desktop_session_days, trusted_device (null or {id, expires_at}), in this order.
Json security_prefs_json(const auth::client::SecurityPrefs& prefs);
// trusted, expires_at, device_id, in this order.
Json device_status_json(const auth::client::DeviceStatus& status);

asio::awaitable<CommandAnswer> security_prefs_get(auth::SessionManager& session);
asio::awaitable<CommandAnswer> security_prefs_set(auth::SessionManager& session, std::uint32_t days,
                                                  std::optional<std::string> step_up_token);
asio::awaitable<CommandAnswer> security_device_status(auth::SessionManager& session);
// Always null.
asio::awaitable<CommandAnswer> security_device_forget(auth::SessionManager& session);
asio::awaitable<CommandAnswer> security_step_up_init(auth::SessionManager& session, std::string method);
asio::awaitable<CommandAnswer> security_step_up_verify(auth::SessionManager& session, std::string method,
                                                       std::string code);

}  // namespace dravik_zozo_derez::commands::account
