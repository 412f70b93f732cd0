// The opened audit log: open with its size and age checks, append, rotation.
#include "audit/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app_dirs/data_dir.h"
#include "app_dirs/user_file.h"
#include "audit/audit_lock.h"
#include "json/strict.h"
#include "util/clock.h"

namespace dravik_qes_core::audit {
namespace {

constexpr const char* kLogName = "audit.log";
// The log is private to the user, like everything in the data folder.
constexpr mode_t kLogMode = 0600;

AuditError io_error(const std::filesystem::path& path, const std::string& reason) {
  return AuditError{"audit log IO failed at " + path.string() + ": " + reason};
}

AuditError rotation_error(const std::string& reason) {
  return AuditError{"rotation failed: " + reason};
}

std::filesystem::path copy_path(const std::filesystem::path& log, int n) {
  auto p = log;
  p += "." + std::to_string(n);
  return p;
}

bool entry_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A FIFO or a device put in the log's place is refused at once: the log is opened at start-up, before any
// window, and a writer that waited there would never let the program start.
std::expected<int, util::IoError> open_for_append(const std::filesystem::path& p) {
  return app_dirs::open_user_file_for_append(p, kLogMode);
}

// The first line of the file (without its line feed), or nothing when it cannot be read or is not a regular
// file.
std::optional<std::string> read_first_line(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
    if (nl) {
      line.append(buf, static_cast<std::size_t>(nl - buf));
      break;
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return line;
}

// True when the oldest record is more than the age limit in whole days old.
// Anything unreadable, and a time in the future, never asks for rotation.
bool first_record_too_old(const std::filesystem::path& p) {
  auto line = read_first_line(p);
  if (!line) return false;
  auto v = json::parse_strict(*line);
  if (!v || !v->is_object()) return false;
  auto it = v->find("ts");
  if (it == v->end() || !it->is_string()) return false;
  auto ts = util::parse_rfc3339(it->get_ref<const std::string&>());
  if (!ts) return false;
  auto now = std::chrono::system_clock::now();
  if (now < *ts) return false;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *ts).count();
  auto days = static_cast<std::uint64_t>(secs / 86'400);
  return days > kAuditAgeLimitDays;
}

}  // namespace

AuditLog::AuditLog(AuditLog&& o) noexcept
    : path_(std::move(o.path_)), fd_(o.fd_), lock_fd_(o.lock_fd_) {
  o.fd_ = -1;
  o.lock_fd_ = -1;
}

AuditLog& AuditLog::operator=(AuditLog&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    unlock_audit_fd(lock_fd_);
    path_ = std::move(o.path_);
    fd_ = o.fd_;
    lock_fd_ = o.lock_fd_;
    o.fd_ = -1;
    o.lock_fd_ = -1;
  }
  return *this;
}

AuditLog::~AuditLog() {
  if (fd_ >= 0) ::close(fd_);
  unlock_audit_fd(lock_fd_);
}

std::expected<AuditLog, AuditError> audit_log_open(const std::filesystem::path& dir) {
  if (auto made = app_dirs::ensure_data_dir(dir); !made) {
    const auto& e = made.error();
    return std::unexpected(io_error(dir, e.os_error ? std::strerror(e.os_error) : e.message));
  }

  // The lock comes first: the log's file is opened only once no other writer
  // can rotate or rewrite it, so this handle always names the current file.
  auto lock = lock_audit_dir(dir);
  if (!lock) return std::unexpected(io_error(lock.error().path, lock.error().reason));

  AuditLog log;
  log.lock_fd_ = *lock;
  log.path_ = dir / kLogName;
  auto opened = open_for_append(log.path_);
  if (!opened) {
    const auto& e = opened.error();
    return std::unexpected(io_error(log.path_, e.os_error ? std::strerror(e.os_error) : e.message));
  }
  log.fd_ = *opened;

  struct stat st;
  if (::fstat(log.fd_, &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    bool rotate = size > kAuditSizeLimit || (size > 0 && first_record_too_old(log.path_));
    if (rotate) {
      if (auto r = audit_rotate(log); !r) return std::unexpected(r.error());
    }
  }
  return log;
}

std::expected<void, AuditError> audit_append(AuditLog& log, const AuditRecord& record) {
  auto text = audit_record_json(record);
  if (!text) return std::unexpected(AuditError{"audit log serialization failed: " + text.error()});
  std::string line = std::move(*text);
  line.push_back('\n');

  // O_APPEND places each write at the end of the file; the audit lock keeps
  // every other writer out, so the line lands whole.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(log.fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(log.path_, std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }

  struct stat st;
  if (::fstat(log.fd_, &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) > kAuditSizeLimit) return audit_rotate(log);
  return {};
}

std::expected<void, AuditError> audit_rotate(AuditLog& log) {
  const auto& p = log.path_;
  for (int n = kAuditCopiesKept; n >= 2; --n) {
    auto from = copy_path(p, n - 1);
    auto to = copy_path(p, n);
    if (!entry_exists(from)) continue;
    if (entry_exists(to) && ::unlink(to.c_str()) != 0) {
      return std::unexpected(
          rotation_error(std::string(std::strerror(errno)) + " (removing " + to.string() + ")"));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(
          rotation_error(std::string(std::strerror(errno)) + " (renaming " + from.string() + ")"));
    }
  }
  // Stray copies beyond the kept ones (older versions kept more).
  ::unlink(copy_path(p, kAuditCopiesKept + 1).c_str());
  ::unlink(copy_path(p, kAuditCopiesKept + 2).c_str());

  if (entry_exists(p) && ::rename(p.c_str(), copy_path(p, 1).c_str()) != 0) {
    return std::unexpected(
        rotation_error(std::string(std::strerror(errno)) + " (renaming " + p.string() + ")"));
  }
  auto fd = open_for_append(p);
  if (!fd) {
    const auto& e = fd.error();
    return std::unexpected(rotation_error(io_error(p, e.os_error ? std::strerror(e.os_error) : e.message).message));
  }
  if (log.fd_ >= 0) ::close(log.fd_);
  log.fd_ = *fd;
  return {};
}

}  // namespace dravik_qes_core::audit
