/*
 * Loads and saves a JSON settings file, and clears a pending module entry from it once its time
 * has run out or a trial is over. Loading goes from bytes through a strict parse to typed fields,
 * with unknown keys carried along so that a save writes them back. Saving turns the fields into
 * text first and then replaces the file. The read-change-write paths take update_mutex, then the
 * file lock, then save_mutex inside config_save, and that order must be kept. Plain config_load
 * and config_save take no file lock.
 */
#include "app_dirs/config.h"

#include <cerrno>
#include <limits>
#include <mutex>
#include <unistd.h>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "json/write.h"
#include "logging/log.h"
#include "util/clock.h"
#include "util/file_lock.h"
#include "util/utf8.h"

namespace dravik_qes_core::app_dirs {
namespace fs = std::filesystem;
using util::IoError;

namespace {

constexpr const char* kLogTarget = "dravik_qes_core::app_dirs";

// Saves share one temporary name per process, so they must not overlap.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}
// Separate from save_mutex because config_update calls config_save while holding this one, and a
// std::mutex cannot be locked twice by one thread.
std::mutex& update_mutex() {
  static std::mutex m;
  return m;
}

// Two running copies of the program may change the settings at once: each read-change-write cycle holds an
// exclusive lock on "config.lock" beside the file (and the in-process mutex, since flock locks are per
// descriptor and two threads of one process would otherwise both get one).
constexpr const char* kConfigLockName = "config.lock";
// The wait happens with update_mutex held, so other updates in this process queue behind it.
constexpr std::chrono::milliseconds kConfigLockWait{5000};

// `create` makes a missing data folder first; without it a missing folder is reported as NotFound.
std::expected<int, IoError> lock_config_dir(const fs::path& path, bool create) {
  // A bare file name has no parent path, so its lock file goes into the current folder.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (create) {
    if (auto made = ensure_data_dir(dir); !made) return std::unexpected(made.error());
  } else if (std::error_code ec; !fs::is_directory(dir, ec)) {
    // Built from ENOENT so that callers can tell by not_found() that there is nothing to clean up,
    // and return without a warning.
    return std::unexpected(IoError::from_errno(ENOENT, dir, "config: no data folder"));
  }
  auto fd = util::lock_file_exclusive(dir / kConfigLockName, kConfigLockWait);
  if (!fd) {
    // The kind is Other, so a lock that could not be taken is not mistaken for a missing folder.
    return std::unexpected(IoError{util::IoErrorKind::Other, 0,
                                   "config: cannot lock " + fd.error().path.string() + ": " + fd.error().reason});
  }
  // The descriptor now belongs to the caller, which hands it to a FileLockGuard.
  return *fd;
}

std::string bad(const std::string& key, const char* what) {
  return "config: \"" + key + "\" " + what;
}

std::expected<void, std::string> read_string(const json::Value& v, const std::string& key,
                                             std::optional<std::string>& out) {
  // A null counts as unset. As to_json writes only set fields, a declared key holding null
  // disappears at the next save.
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(bad(key, "must be a string"));
  out = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_bool(const json::Value& v, const std::string& key,
                                           std::optional<bool>& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return std::unexpected(bad(key, "must be a boolean"));
  out = v.get<bool>();
  return {};
}

template <typename U>
std::expected<void, std::string> read_unsigned(const json::Value& v, const std::string& key,
                                               std::optional<U>& out) {
  if (v.is_null()) return {};
  // Refuses values such as -1 and 1.5 before the conversion below could change them.
  if (!v.is_number_unsigned()) {
    return std::unexpected(bad(key, "must be a non-negative whole number"));
  }
  auto n = v.get<std::uint64_t>();
  // Checked at full 64-bit width before narrowing: with a 32-bit U, 4294967296 is refused here,
  // where the cast would have made it 0.
  if (n > std::numeric_limits<U>::max()) return std::unexpected(bad(key, "is out of range"));
  out = static_cast<U>(n);
  return {};
}

// Stops at the first declared key with a wrong type or range and fails the whole load, so no
// half-read settings come out.
std::expected<Config, std::string> from_json(const json::Value& root) {
  Config c;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& k = it.key();
    const json::Value& v = it.value();
    std::expected<void, std::string> r;
    // A new declared field needs a branch here and a put in to_json. Without the put, its value
    // would be read and then lost at the next save.
    if (k == "pkcs11_module_path") r = read_string(v, k, c.pkcs11_module_path);
    else if (k == "pkcs11_module_sha256") r = read_string(v, k, c.pkcs11_module_sha256);
    else if (k == "pending_module_path") r = read_string(v, k, c.pending_module_path);
    else if (k == "pending_module_sha256") r = read_string(v, k, c.pending_module_sha256);
    else if (k == "pending_module_token_sha256") r = read_string(v, k, c.pending_module_token_sha256);
    else if (k == "pending_module_expires") r = read_unsigned(v, k, c.pending_module_expires);
    else if (k == "telemetry_consent") r = read_bool(v, k, c.telemetry_consent);
    else if (k == "telemetry_notice_version") r = read_unsigned(v, k, c.telemetry_notice_version);
    else if (k == "verify_online_revocation") r = read_bool(v, k, c.verify_online_revocation);
    else if (k == "verify_online_informed") r = read_bool(v, k, c.verify_online_informed);
    else if (k == "verify_online_notice_version") r = read_unsigned(v, k, c.verify_online_notice_version);
    else c.extra.emplace(k, v);
    if (!r) return std::unexpected(r.error());
  }
  return c;
}

json::Value to_json(const Config& c) {
  json::Value o = json::Value::object();
  auto put = [&](const char* key, const auto& field) {
    // Tests whether the optional holds a value, not the value itself, so a stored false or 0 is
    // still written.
    if (field) o[key] = *field;
  };
  put("pkcs11_module_path", c.pkcs11_module_path);
  put("pkcs11_module_sha256", c.pkcs11_module_sha256);
  put("pending_module_path", c.pending_module_path);
  put("pending_module_sha256", c.pending_module_sha256);
  put("pending_module_token_sha256", c.pending_module_token_sha256);
  put("pending_module_expires", c.pending_module_expires);
  put("telemetry_consent", c.telemetry_consent);
  put("telemetry_notice_version", c.telemetry_notice_version);
  put("verify_online_revocation", c.verify_online_revocation);
  put("verify_online_informed", c.verify_online_informed);
  put("verify_online_notice_version", c.verify_online_notice_version);
  for (const auto& [k, v] : c.extra) {
    // A declared key can only reach the map through code that bypassed the
    // reader; the declared field wins so no key is written twice.
    if (!o.contains(k)) o[k] = v;
  }
  return o;
}

// One field is enough, so an incomplete entry is cleared too. Keep this list in step with
// clear_pending_module.
bool has_pending(const Config& c) {
  return c.pending_module_path || c.pending_module_sha256 || c.pending_module_token_sha256 ||
         c.pending_module_expires;
}

// Shared by the start-of-worker check and the cleanup after a manual trial.
void drop_pending(const fs::path& path, std::optional<std::uint64_t> keep_usable_at) {
  // A load, change and save cycle that takes no update lock itself: both callers already hold
  // update_mutex and the file lock.
  auto cfg = config_load(path);
  if (!cfg) {
    if (!cfg.error().not_found()) {
      logging::warn(kLogTarget, "ayar dosyası okunamadı; bekleyen modül denemesi yok sayılıyor: {}",
                    cfg.error().message);
    }
    return;
  }
  if (!has_pending(*cfg)) return;
  if (keep_usable_at) {
    const std::uint64_t now = *keep_usable_at;
    const auto exp = cfg->pending_module_expires;
    // Keeps an entry that expires between now and 30 seconds ahead, both ends included. With now =
    // 1000, expiries 1000 to 1030 stay, while 999, 1031 or a missing expiry is cleared. An expiry
    // too far ahead is thus no way to keep an entry for long.
    if (exp && *exp >= now && *exp <= now + 30) return;
  }
  clear_pending_module(*cfg);
  if (auto saved = config_save(path, *cfg); !saved) {
    logging::warn(kLogTarget, "bekleyen modül denemesi silinemedi (etkisiz, anahtarsız): {}",
                  saved.error().message);
  }
}

}  // namespace

std::expected<Config, IoError> config_load(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view text = *bytes;
  // from_json reads the root by key, so anything but an object is turned away here. An empty or
  // all-whitespace file gives npos and fails the same way.
  std::size_t i = text.find_first_not_of(" \t\n\r");
  if (i == std::string_view::npos || text[i] != '{') {
    return std::unexpected(IoError::invalid_data("config: settings file is not a JSON object"));
  }
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(IoError::invalid_data("config: " + parsed.error().message));
  auto cfg = from_json(*parsed);
  if (!cfg) return std::unexpected(IoError::invalid_data(cfg.error()));
  return *cfg;
}

std::expected<std::string, IoError> config_serialize(const Config& config) {
  auto text = json::dump_pretty(to_json(config));
  if (!text) return std::unexpected(IoError::invalid_data("config: " + text.error().message));
  return *text;
}

// The text is complete before replace_file_contents runs, so a failed serialization leaves the old
// file as it was.
std::expected<void, IoError> config_save(const fs::path& path, const Config& config) {
  std::lock_guard lock(save_mutex());
  if (path.has_parent_path()) {
    if (auto made = ensure_data_dir(path.parent_path()); !made) return made;
  }
  auto text = config_serialize(config);
  if (!text) return std::unexpected(text.error());
  // The settings may name an approved module and its digest: owner-only.
  return replace_file_contents(path, *text, 0600);
}

std::expected<Config, IoError> config_load_for_update(const fs::path& path) {
  auto cfg = config_load(path);
  // Only a missing file becomes empty settings. Other errors are passed on, otherwise an update
  // would overwrite a damaged or unreadable file with defaults.
  if (!cfg && cfg.error().not_found()) return Config{};
  return cfg;
}

std::expected<void, IoError> config_update(const fs::path& path,
                                           const std::function<bool(Config&)>& change) {
  std::lock_guard lock(update_mutex());
  auto fd = lock_config_dir(path, true);
  if (!fd) return std::unexpected(fd.error());
  util::FileLockGuard held(*fd);
  auto cfg = config_load_for_update(path);
  if (!cfg) return std::unexpected(cfg.error());
  // A change that returns false ends in success with nothing written. It runs under update_mutex
  // and the file lock, so it must not call config_update or the pending module functions.
  if (!change(*cfg)) return {};
  return config_save(path, *cfg);
}

void clear_pending_module(Config& config) {
  config.pending_module_path.reset();
  config.pending_module_sha256.reset();
  config.pending_module_token_sha256.reset();
  config.pending_module_expires.reset();
}

void pending_module_trial() {
  auto path = config_path();
  if (!path) return;
  pending_module_trial_at(*path, util::unix_now());
}

// Taking the time as a parameter fixes the moment the expiry is measured against. Failures are
// only logged, and the entry then stays in the file.
void pending_module_trial_at(const fs::path& path, std::uint64_t now) {
  std::lock_guard lock(update_mutex());
  auto fd = lock_config_dir(path, false);
  if (!fd) {
    if (fd.error().not_found()) return;  // no data folder, so no settings and nothing pending
    logging::warn(kLogTarget, "ayar dosyası kilitlenemedi; bekleyen modül denemesi yok sayılıyor: {}", fd.error().message);
    return;
  }
  util::FileLockGuard held(*fd);
  drop_pending(path, now);
}

void pending_module_cleanup(const fs::path& path) {
  std::lock_guard lock(update_mutex());
  auto fd = lock_config_dir(path, false);
  if (!fd) {
    if (fd.error().not_found()) return;
    logging::warn(kLogTarget, "ayar dosyası kilitlenemedi; bekleyen modül denemesi silinemedi: {}", fd.error().message);
    return;
  }
  util::FileLockGuard held(*fd);
  // With no time given, drop_pending skips the expiry test and clears even an entry that is still
  // usable.
  drop_pending(path, std::nullopt);
}

// Read from the undeclared keys, so a value of another type, such as 1 or "true", counts as off
// and does not fail the load.
bool mobil_zozo_enabled(const Config& config) {
  auto it = config.extra.find("mobil_zozo_enabled");
  return it != config.extra.end() && it->second.is_boolean() && it->second.get<bool>();
}

}  // namespace dravik_qes_core::app_dirs
