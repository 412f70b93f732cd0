/*
 * Carries out the page's bulk list commands on the shared registry. Opening and reactivating start
 * from a session snapshot, whose e-mail names the owner; touching and closing go by the list id
 * alone. The list fields are reached here inside with_fields, with the clock read just before.
 * Reactivation needs two such sections, because the step-up verification between them waits for
 * the server.
 */
#include "commands/bulk_list.h"

#include <openssl/crypto.h>

#include "auth/client/auth_error.h"
#include "auth/session_manager.h"
#include "sign/failure_texts.h"

namespace dravik_zozo_derez::commands {

namespace {

std::string list_text(bulk::BulkListError e) { return std::string(bulk::bulk_list_error_message(e)); }

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> bulk_list_open(auth::SessionManager& session,
                                                                       bulk::BulkListRegistry& lists) {
  auth::AuthStatus who = co_await session.session_snapshot();
  if (auto login = sign::login_required_message(who.logged_in)) co_return std::unexpected(std::move(*login));
  auto opened = bulk::bulk_list_open_for(lists, who.email);
  if (!opened) co_return std::unexpected(list_text(opened.error()));
  // Two layers: the outer result carries a list error, while an empty inner value means that no
  // identifier could be made.
  if (!*opened) co_return std::unexpected(std::string(kListOpenFailedText));
  co_return std::move(**opened);
}

asio::awaitable<std::expected<void, std::string>> bulk_list_reactivate(auth::SessionManager& session,
                                                                      bulk::BulkListRegistry& lists,
                                                                      std::string list_id, std::string method,
                                                                      std::string code) {
  auth::AuthStatus who = co_await session.session_snapshot();
  if (auto login = sign::login_required_message(who.logged_in)) co_return std::unexpected(std::move(*login));
  const std::string& owner = who.email;

  // First check, one critical section: the decision before any server call.
  const bulk::ClockStamp first_now = lists.now();
  std::optional<bulk::BulkListError> first;
  bool was_frozen = false;
  lists.with_fields([&](bulk::BulkListFields& fields) {
    auto checked = bulk::bulk_list_check(fields, list_id, owner, first_now);
    if (!checked) first = checked.error();
    // Read in the same section as the check, so both results describe one state of the registry.
    was_frozen = bulk::bulk_list_is_frozen(fields, owner);
  });
  if (first == bulk::BulkListError::NotOwner || first == bulk::BulkListError::Expired) {
    co_return std::unexpected(list_text(*first));
  }
  // A missing list still goes on when the owner is frozen, since the verification can lift the
  // freeze without a list. Errors other than the three tested here go on as well.
  if (first == bulk::BulkListError::NotFound && !was_frozen) co_return std::unexpected(list_text(*first));

  // The server call runs with no lock held; the token proves nothing here beyond its arrival.
  auto token = co_await session.step_up_verify(std::move(method), std::move(code));
  if (!token) co_return std::unexpected(auth::client::auth_error_message(token.error()));
  // Wiped before clear(), which only sets the length and may leave the bytes in memory.
  OPENSSL_cleanse(token->data(), token->size());
  token->clear();
  token->shrink_to_fit();

  // Second check, one more critical section: the list may have changed meanwhile.
  const bulk::ClockStamp second_now = lists.now();
  std::optional<bulk::BulkListError> second;
  bool cleared = false;
  lists.with_fields([&](bulk::BulkListFields& fields) {
    auto checked = bulk::bulk_list_check(fields, list_id, owner, second_now);
    if (checked) (*checked)->touched_at = second_now;
    else second = checked.error();
    // The freeze is lifted whatever the second check said, as the step-up has succeeded by now.
    if (bulk::bulk_list_is_frozen(fields, owner)) {
      fields.frozen_owner.reset();
      cleared = true;
    }
  });
  if (!second) co_return std::expected<void, std::string>();
  // Example: a frozen owner without a list gets NotFound in both checks, but the marker was
  // cleared, so this is a success. Had the marker already gone by the second check, the same
  // NotFound would be a failure.
  if (cleared && *second == bulk::BulkListError::NotFound) co_return std::expected<void, std::string>();
  co_return std::unexpected(list_text(*second));
}

void bulk_list_touch(bulk::BulkListRegistry& lists, std::string_view list_id) {
  const bulk::ClockStamp now = lists.now();
  lists.with_fields([&](bulk::BulkListFields& fields) {
    bulk::bulk_list_idle_check(fields, now);
    if (!fields.current) return;
    bulk::BulkList& list = *fields.current;
    if (bulk::bulk_list_is_frozen(fields, list.owner)) return;
    if (list.id != list_id) return;
    // Counted from opened_at, so touching never extends the lifetime: at 28799 s the list is still
    // refreshed, at 28800 s no longer.
    if (bulk::elapsed_secs(list.opened_at, now) >= bulk::kBulkListLifetimeSecs) return;
    list.touched_at = now;
  });
}

void bulk_list_close(bulk::BulkListRegistry& lists, std::string_view list_id) {
  const bulk::ClockStamp now = lists.now();
  lists.with_fields([&](bulk::BulkListFields& fields) {
    bulk::bulk_list_idle_check(fields, now);
    // The id must match, so a late close for a replaced list leaves its successor open.
    if (fields.current && fields.current->id == list_id) fields.current.reset();
  });
}

}  // namespace dravik_zozo_derez::commands
