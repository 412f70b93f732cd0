/*
 * Keeps the list of remembered accounts in a JSON file. Saving and removing both load the whole
 * list, change it in memory and replace the file, under one lock for the full sequence. Loading
 * accepts a file completely or not at all, and the same element form serves both the file and the
 * page.
 */
#include "auth/saved_accounts.h"

#include <chrono>
#include <mutex>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "auth/account_key.h"
#include "json/strict.h"
#include "text/white_space.h"
#include "util/clock.h"

namespace dravik_zozo_derez::auth {
namespace {

namespace app_dirs = dravik_qes_core::app_dirs;
using dravik_qes_core::json::Value;

constexpr const char* kFileName = "accounts.json";

// Two changes that finish together (a sign-in and a logout) must not lose one
// another's element: each read-change-replace runs under this lock.
std::mutex& change_mutex() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static std::mutex m;
  return m;
}

// Requires id and email but tolerates a missing display_name or last_login, which then stay empty.
// A key that is present with another type, null included, refuses the element.
std::optional<SavedAccount> account_from(const Value& element) {
  if (!element.is_object()) return std::nullopt;
  SavedAccount account;
  // The pointers lead into the local account, so the loop fills its members directly.
  const std::pair<const char*, std::string*> fields[] = {{"id", &account.id},
                                                         {"email", &account.email},
                                                         {"display_name", &account.display_name},
                                                         {"last_login", &account.last_login}};
  for (const auto& [key, target] : fields) {
    const auto it = element.find(key);
    if (it == element.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *target = it->get<std::string>();
  }
  // Needed because the loop skips missing keys; without it, an element lacking an id would load
  // with an empty one.
  if (!element.contains("id") || !element.contains("email")) return std::nullopt;
  return account;
}

Value to_json(const std::vector<SavedAccount>& list) {
  Value array = Value::array();
  for (const SavedAccount& a : list) {
    Value o = Value::object();
    o["id"] = a.id;
    o["email"] = a.email;
    o["display_name"] = a.display_name;
    o["last_login"] = a.last_login;
    array.push_back(std::move(o));
  }
  return array;
}

std::string trimmed(std::string_view text) {
  return std::string(dravik_qes_core::text::trim_white_space(text));
}

}  // namespace

std::optional<std::filesystem::path> saved_accounts_path() {
  auto dir = app_dirs::data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

// Takes no lock itself. The changing functions call it while holding the mutex, and std::mutex
// cannot be locked twice by one thread.
std::vector<SavedAccount> load_saved_accounts() {
  const auto path = saved_accounts_path();
  if (!path) return {};
  auto bytes = app_dirs::read_file_bytes(*path);
  if (!bytes) return {};
  auto parsed = dravik_qes_core::json::parse_strict(*bytes);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<SavedAccount> list;
  list.reserve(parsed->size());
  for (const Value& element : *parsed) {
    auto account = account_from(element);
    if (!account) return {};  // one bad element spoils the whole file
    list.push_back(std::move(*account));
  }
  return list;
}

// Does not lock either, for the same reason. A caller that writes a list derived from an earlier
// load must prevent changes in between.
void write_saved_accounts(const std::vector<SavedAccount>& list) {
  const auto path = saved_accounts_path();
  if (!path) return;
  (void)app_dirs::ensure_data_dir(path->parent_path());  // the write is tried anyway
  // With the replace handler, invalid UTF-8 in a name becomes the replacement character; the
  // default handler would throw.
  const std::string text = to_json(list).dump(2, ' ', false, Value::error_handler_t::replace);
  (void)app_dirs::write_atomic(*path, text);
}

void save_account(std::string_view email, std::string_view display_name) {
  SavedAccount account{account_key(email), trimmed(email), trimmed(display_name),
                       dravik_qes_core::util::rfc3339_seconds(std::chrono::system_clock::now())};
  // An empty key cannot identify an account, so the function returns before it takes the lock or
  // touches the file.
  if (account.id.empty()) return;
  std::lock_guard lock(change_mutex());
  std::vector<SavedAccount> list = load_saved_accounts();
  // Erasing before inserting keeps ids unique and moves a returning account to the front: saving A
  // into [B, A] gives [A, B].
  std::erase_if(list, [&](const SavedAccount& a) { return a.id == account.id; });
  list.insert(list.begin(), std::move(account));
  write_saved_accounts(list);
}

void remove_saved_account(std::string_view id) {
  std::lock_guard lock(change_mutex());
  std::vector<SavedAccount> list = load_saved_accounts();
  std::erase_if(list, [&](const SavedAccount& a) { return a.id == id; });
  // Writes even when no id matched, so the file is rewritten in its standard form in that case
  // too.
  write_saved_accounts(list);
}

std::string saved_accounts_json(const std::vector<SavedAccount>& list) {
  // An indent of -1 gives a single line without added spaces.
  return to_json(list).dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace dravik_zozo_derez::auth
