// One-time rewrite of old signature records that still carry the role text in clear.
#include "audit/legacy_scrub.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "audit/audit_log.h"
#include "audit/role_fields.h"
#include "json/write.h"
#include "logging/log.h"
#include "text/role_text.h"
#include "util/utf8.h"

namespace dravik_qes_core::audit {
namespace {

constexpr const char* kTarget = "dravik_zozo_derez::commands";
constexpr std::string_view kRoleNameKey = "\"role_name\"";
constexpr const char* kFailedText = "audit log: legacy role scrub failed; will retry next start";

std::optional<json::Value> parse_object(std::string_view line) {
  if (!util::utf8_valid(line)) return std::nullopt;
  auto v = json::parse_strict(line);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// The role text of a record this scrub can rewrite, or nothing.
std::optional<std::string> rewritable_role(const json::Value& obj) {
  if (!is_sign_pdf_record(obj)) return std::nullopt;
  auto it = obj.find("role_name");
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

// Rewritten records come out with their keys in ascending byte order, nested
// objects included, as older tools wrote them.
json::Value sorted_keys(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(sorted_keys(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json::Value out = json::Value::object();
  for (const auto& k : keys) out[k] = sorted_keys(v.at(k));
  return out;
}

std::optional<std::string> rewrite_record(json::Value obj, const std::string& role,
                                          const std::optional<RoleKey>& key) {
  obj.erase("role_name");
  obj["has_role"] = true;
  auto normalized = text::role_text_normalize(role);
  if (normalized && *normalized) {
    const std::string& t = **normalized;
    obj["role_len"] = static_cast<std::uint32_t>(util::utf8_length(t));
    if (key) obj["role_mac"] = role_mac_hex(*key, t);
  }
  auto out = json::dump_compact(sorted_keys(obj));
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Size and modification time, as the unchanged test compares them; the file's
// identity too, so that a rotation that moved another file under the same name
// never passes for "unchanged".
struct FileStamp {
  std::uint64_t size = 0;
  struct timespec mtime {};
  dev_t dev = 0;
  ino_t ino = 0;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& p, mode_t* mode = nullptr) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  if (mode) *mode = st.st_mode & 07777;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim, st.st_dev, st.st_ino};
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.dev == b.dev && a.ino == b.ino;
}

bool any_legacy_line(std::string_view bytes) {
  if (bytes.find(kRoleNameKey) == std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos <= bytes.size()) {
    auto nl = bytes.find('\n', pos);
    auto end = nl == std::string_view::npos ? bytes.size() : nl;
    if (legacy_role_line(bytes.substr(pos, end - pos))) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

bool legacy_anywhere(const std::filesystem::path& dir) {
  for (const auto& p : list_audit_files(dir).files) {
    auto bytes = app_dirs::read_file_bytes(p);
    if (!bytes) return true;  // unreadable now: let the scrub itself retry and report
    if (any_legacy_line(*bytes)) return true;
  }
  return false;
}

}  // namespace

bool is_sign_pdf_record(const json::Value& object) {
  if (!object.is_object()) return false;
  auto it = object.find("action");
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == "sign_pdf";
}

bool legacy_role_line(std::string_view line) {
  if (line.find(kRoleNameKey) == std::string_view::npos) return false;
  if (util::utf8_valid(line)) {
    if (auto v = json::parse_strict(line); v && v->is_object()) {
      if (!is_sign_pdf_record(*v)) return false;
      auto it = v->find("role_name");
      if (it == v->end() || it->is_null()) return false;
      return !(it->is_string() && it->get_ref<const std::string&>().empty());
    }
  }
  // Not a readable object: judge the raw text. A damaged line that still names
  // the signing action, or names no action at all, may hold role text.
  if (line.find("\"action\":\"sign_pdf\"") != std::string_view::npos) return true;
  return line.find("\"action\":\"") == std::string_view::npos;
}

ScrubSummary legacy_role_scrub_in(
    const std::filesystem::path& dir,
    const std::function<void(const std::filesystem::path&)>& before_recheck) {
  ScrubSummary sum;
  if (!legacy_anywhere(dir)) return sum;
  sum.legacy_found = true;

  auto k = audit_role_key(dir);
  std::optional<RoleKey> key;
  if (k.status != RoleKeyStatus::Unavailable) key = k.key;

  auto listing = list_audit_files(dir);
  sum.symlinks_skipped = listing.symlinks_skipped;
  for (const auto& file : listing.files) {
    mode_t mode = 0600;
    auto before = stamp_of(file, &mode);
    auto bytes = app_dirs::read_file_bytes(file);
    if (!bytes) {
      sum.failed = true;
      break;
    }
    if (bytes->size() < 11 || bytes->find(kRoleNameKey) == std::string::npos) continue;

    std::string out;
    out.reserve(bytes->size());
    std::size_t rewritten_here = 0;
    std::string_view all(*bytes);
    std::size_t pos = 0;
    while (pos < all.size()) {
      auto nl = all.find('\n', pos);
      auto end = nl == std::string_view::npos ? all.size() : nl + 1;
      std::string_view whole = all.substr(pos, end - pos);
      std::size_t text_len = whole.size();
      while (text_len > 0 && (whole[text_len - 1] == '\n' || whole[text_len - 1] == '\r')) {
        --text_len;
      }
      std::string_view text = whole.substr(0, text_len);
      std::string_view terminator = whole.substr(text_len);
      pos = end;

      std::optional<std::string> replaced;
      if (text.find(kRoleNameKey) != std::string_view::npos) {
        if (auto obj = parse_object(text)) {
          if (auto role = rewritable_role(*obj)) replaced = rewrite_record(std::move(*obj), *role, key);
        }
      }
      if (replaced) {
        out += *replaced;
        ++rewritten_here;
      } else {
        out += text;
        if (legacy_role_line(text)) ++sum.uncleanable;
      }
      out += terminator;
    }
    if (rewritten_here == 0) continue;

    if (before_recheck) before_recheck(file);
    // Reading and rebuilding a large file takes long, so it happens without the
    // lock; the lock covers only the test that nobody changed the file and the
    // replacement, so that no writer can append between the two.
    auto lock = AuditLock::acquire(dir);
    if (!lock) {
      sum.failed = true;
      break;
    }
    auto now = stamp_of(file);
    bool unchanged = before && bytes->size() == before->size && now && same_stamp(*before, *now);
    if (!unchanged) {
      ++sum.files_changed;
      continue;
    }
    if (!app_dirs::replace_file_contents(file, out, mode)) {
      sum.failed = true;
      break;
    }
    sum.rewritten += rewritten_here;
  }

  if (sum.failed) {
    logging::warn(kTarget, "{}", kFailedText);
    return sum;
  }
  if (sum.rewritten) {
    logging::info(kTarget, "audit log: role text removed from {} older record(s)", sum.rewritten);
  }
  if (sum.uncleanable) {
    logging::warn(kTarget, "denetim kaydında temizlenemeyen {} satır var", sum.uncleanable);
  }
  if (sum.files_changed) {
    logging::warn(kTarget, "audit log: {} file(s) changed during the role scrub; retried next start",
                  sum.files_changed);
  }
  if (sum.symlinks_skipped) {
    logging::warn(kTarget, "audit log: {} symbolic link(s) skipped by the role scrub",
                  sum.symlinks_skipped);
  }
  return sum;
}

void legacy_role_scrub() {
  auto dir = app_dirs::data_dir();
  if (!dir) return;
  legacy_role_scrub_in(*dir);
}

}  // namespace dravik_qes_core::audit
