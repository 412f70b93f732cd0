// The cross-process advisory lock of the audit log and its RAII holder AuditLock.
#include "audit/audit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "audit/audit_log.h"

namespace dravik_qes_core::audit {

std::expected<int, LockFailure> lock_audit_dir(const std::filesystem::path& dir) {
  const auto path = dir / kAuditLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(LockFailure{path, std::strerror(errno)});

  // flock has no timed form; poll with a short, growing pause so that a stuck
  // peer costs at most kAuditLockWait and an ordinary one a millisecond or two.
  const auto deadline = std::chrono::steady_clock::now() + kAuditLockWait;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(LockFailure{path, std::strerror(err)});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::unexpected(LockFailure{path, "timed out waiting for the audit lock"});
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(8)) pause *= 2;
  }
}

void unlock_audit_fd(int fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

std::optional<AuditLock> AuditLock::acquire(const std::filesystem::path& dir) {
  auto fd = lock_audit_dir(dir);
  if (!fd) return std::nullopt;
  return AuditLock(*fd);
}

AuditLock::AuditLock(AuditLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AuditLock& AuditLock::operator=(AuditLock&& other) noexcept {
  if (this != &other) {
    unlock_audit_fd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AuditLock::~AuditLock() { unlock_audit_fd(fd_); }

}  // namespace dravik_qes_core::audit
