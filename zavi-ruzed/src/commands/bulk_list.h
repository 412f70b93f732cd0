// The bulk list commands of the main page: open a list for the signed-in account, reactivate a frozen one
// after step-up verification, keep it alive or let it go.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "bulk/list_session.h"

namespace dravik_zozo_derez::auth {
class SessionManager;
}

namespace dravik_zozo_derez::commands {

// When the system's random source gives no identifier (no list is made).
inline constexpr std::string_view kListOpenFailedText = "Toplu imzalama listesi açılamadı. Lütfen tekrar deneyin.";

// bulk_list_open: signed out gives the login text; a frozen account gives the Frozen text; otherwise a new list
// of the account replaces any list and its id is answered.
asio::awaitable<std::expected<std::string, std::string>> bulk_list_open(auth::SessionManager& session,
                                                                       bulk::BulkListRegistry& lists);

// bulk_list_reactivate: decides from a first list check whether the server is asked at all, then runs the
// step-up verification without holding the registry's lock, zeroes the step-up token, and in a second check
// refreshes the list and clears the account's freeze marker. Success answers nothing.
asio::awaitable<std::expected<void, std::string>> bulk_list_reactivate(auth::SessionManager& session,
                                                                      bulk::BulkListRegistry& lists,
                                                                      std::string list_id, std::string method,
                                                                      std::string code);

// Idle check, then refreshes `touched_at` of the open list when it is `list_id`,
// its owner is not frozen and it is younger than 28800 s. Tells nothing back.
void bulk_list_touch(bulk::BulkListRegistry& lists, std::string_view list_id);

// Idle check, then removes the open list when it is `list_id`; the frozen owner stays.
void bulk_list_close(bulk::BulkListRegistry& lists, std::string_view list_id);

}  // namespace dravik_zozo_derez::commands
