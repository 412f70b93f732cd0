// The cross-process advisory lock of the audit log and its RAII holder AuditLock.
#include "audit/audit_lock.h"

#include "audit/audit_log.h"
#include "util/file_lock.h"

namespace dravik_qes_core::audit {

std::expected<int, LockFailure> lock_audit_dir(const std::filesystem::path& dir) {
  auto fd = util::lock_file_exclusive(dir / kAuditLockName, kAuditLockWait);
  if (!fd) return std::unexpected(LockFailure{fd.error().path, fd.error().reason});
  return *fd;
}

void unlock_audit_fd(int fd) { util::unlock_file(fd); }

std::optional<AuditLock> AuditLock::acquire(const std::filesystem::path& dir) {
  auto fd = lock_audit_dir(dir);
  // The path and reason are dropped here; audit_log_open calls lock_audit_dir directly to report
  // them.
  if (!fd) return std::nullopt;
  return AuditLock(*fd);
}

// Leaves -1 in the source, so its destructor does not release the lock the new holder now owns.
AuditLock::AuditLock(AuditLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AuditLock& AuditLock::operator=(AuditLock&& other) noexcept {
  if (this != &other) {
    // Frees the lock held until now; without the self-check, a self-move would release it and
    // leave -1.
    unlock_audit_fd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AuditLock::~AuditLock() { unlock_audit_fd(fd_); }

}  // namespace dravik_qes_core::audit
