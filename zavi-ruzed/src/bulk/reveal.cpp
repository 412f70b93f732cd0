/*
 * Shows a folder or opens a CSV report on the desktop for a caller that holds a token instead of a
 * path. register_reveal_target files a path under a random token, and bulk_reveal looks it up and
 * checks the file system afresh before it calls a RevealShell. An entry without parent_dir stands
 * for a folder, one with it for a CSV file directly inside that folder. One mutex guards the
 * entries and the output folder. The JSON helpers at the end pair error folders with their tokens.
 */
#include "bulk/reveal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "bulk/list_session.h"
#include "bulk/run_helpers.h"
#include "json/write.h"
#include "platform/desktop/show_items.h"
#include "platform/open_default.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::bulk {
namespace {

class DesktopRevealShell final : public RevealShell {
 public:
  bool show_item(const std::string& folder) override {
    return dravik_platform::file_manager_show_item(folder, std::chrono::seconds(2)).has_value();
  }
  bool open_default(const std::string& path) override {
    return dravik_platform::open_with_default_handler(path).has_value();
  }
};

// Folds ASCII letters by hand, so the result does not depend on the process locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The final component, trailing separators ignored.
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_csv_extension(std::string_view path) {
  std::string_view name = file_name(path);
  if (name == "..") return false;
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".csv" is refused, "a.CSV" passes, and
  // "a.csv.txt" fails on its last part.
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_iequals(name.substr(dot + 1), "csv");
}

// The path without its final component; none for a bare root or a single relative name.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // A single name such as "a.csv" yields an empty parent; none is left for the empty path.
  if (slash == std::string_view::npos) return path.empty() || path == "/" ? std::nullopt
                                                                            : std::optional<std::string_view>("");
  if (path == "/") return std::nullopt;
  std::string_view parent = path.substr(0, slash);
  // For "/a.csv" the slash is at 0 and the cut leaves nothing, so the root is named explicitly.
  if (parent.empty()) return std::string_view("/");
  return parent;
}

std::expected<void, std::string> failed() { return std::unexpected(std::string(kRevealFailed)); }

}  // namespace

// Hands out a copy, so the target stays usable after the lock is released, even if clear() runs
// meanwhile.
std::optional<RevealTarget> RevealTargets::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(token));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t RevealTargets::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Earlier tokens stop resolving, and the remembered output folder goes with them.
void RevealTargets::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  output_folder_.clear();
}

std::string RevealTargets::output_folder() const {
  std::lock_guard lock(mutex_);
  return output_folder_;
}

void RevealTargets::set_output_folder(std::string folder) {
  std::lock_guard lock(mutex_);
  output_folder_ = std::move(folder);
}

std::optional<std::string> register_reveal_target(RevealTargets& targets, std::string path,
                                                  std::optional<std::string> parent_dir) {
  {
    // An early exit that saves drawing a token when the table is full.
    std::lock_guard lock(targets.mutex_);
    if (targets.entries_.size() >= kRevealCapacity) return std::nullopt;
  }
  // Drawn outside the lock: the random source may block briefly at boot.
  std::optional<std::string> token = random_uuid_simple();
  if (!token) return std::nullopt;
  std::lock_guard lock(targets.mutex_);
  // Checked again because another thread may have taken the last place while the lock was
  // released.
  if (targets.entries_.size() >= kRevealCapacity) return std::nullopt;
  targets.entries_.insert_or_assign(*token, RevealTarget{std::move(path), std::move(parent_dir)});
  return token;
}

RevealShell& desktop_reveal_shell() {
  static DesktopRevealShell shell;
  return shell;
}

// Accepts exactly 32 lower-case hex digits, so a malformed token is turned away before the table
// is locked and searched.
bool is_reveal_token(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<void, std::string> bulk_reveal(const RevealTargets& targets, std::string_view token,
                                             RevealShell& shell, std::string* unopened) {
  // Sets unopened for the case where the checks passed but the desktop did not open the path. The
  // plain failed() returns leave it untouched, so the caller can tell the two apart.
  auto not_shown = [&](const std::string& path) {
    if (unopened) *unopened = path;
    return failed();
  };
  if (!is_reveal_token(token)) return failed();
  std::optional<RevealTarget> entry = targets.find(token);
  if (!entry) return failed();

  struct stat own{};
  // lstat describes the link itself, which lets the next line refuse it; stat would report the
  // link's target.
  if (::lstat(entry->path.c_str(), &own) != 0) return failed();
  if (S_ISLNK(own.st_mode)) return failed();

  if (!entry->parent_dir) {
    if (!S_ISDIR(own.st_mode)) return failed();
    // Read again following links: the folder must still be a folder and not have become a link.
    struct stat again{};
    if (::stat(entry->path.c_str(), &again) != 0 || !S_ISDIR(again.st_mode)) return failed();
    // The default handler is tried just when the file manager could not show the folder.
    if (shell.show_item(entry->path)) return {};
    if (shell.open_default(entry->path)) return {};
    return not_shown(entry->path);
  }

  if (S_ISDIR(own.st_mode)) return failed();
  if (!has_csv_extension(entry->path)) return failed();
  std::optional<std::string_view> parent = parent_of(entry->path);
  // The file must sit directly in the recorded folder: with parent_dir "/r", "/r/a.csv" passes and
  // "/r/s/a.csv" does not.
  if (!parent || !same_path(std::optional<std::string_view>(*entry->parent_dir), *parent)) return failed();
  // The default action runs only for a regular file that is not reached through a link.
  int fd = ::open(entry->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed();
  struct stat opened{};
  // O_NONBLOCK lets a FIFO open without waiting, so a successful open does not yet prove a regular
  // file.
  bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  ::close(fd);
  if (!regular) return failed();
  if (shell.open_default(entry->path)) return {};
  return not_shown(entry->path);
}

dravik_qes_core::json::Value error_dirs_json(const std::vector<ErrorDirEntry>& dirs) {
  using dravik_qes_core::json::Value;
  Value list = Value::array();
  for (const ErrorDirEntry& d : dirs) {
    Value item = Value::object();
    item["path"] = dravik_qes_core::util::utf8_lossy(d.path);
    if (d.token) {
      item["token"] = dravik_qes_core::util::utf8_lossy(*d.token);
    } else {
      // A folder without a token is still listed, with null in place of the token.
      item["token"] = nullptr;
    }
    list.push_back(std::move(item));
  }
  return list;
}

// Appends one member to an object the caller is building; the braces are the caller's. With no
// folders and first_key false it adds ,"error_dirs":[] to the text.
void serialize_error_dirs(std::string& out, const std::vector<ErrorDirEntry>& dirs, bool first_key) {
  if (!first_key) out.push_back(',');
  out += "\"error_dirs\":";
  // Every text is valid UTF-8 by now, so the writer cannot fail.
  out += dravik_qes_core::json::dump_compact(error_dirs_json(dirs)).value_or("[]");
}

}  // namespace dravik_zozo_derez::bulk
