// The cross-process advisory lock ("audit.lock") that serialises every audit writer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace dravik_qes_core::audit {

inline constexpr const char* kAuditLockName = "audit.lock";

// How long a writer waits for another writer before giving up; a writer never hangs.
inline constexpr std::chrono::milliseconds kAuditLockWait{5000};

struct LockFailure {
  std::filesystem::path path;  // the lock file
  std::string reason;          // the system's error text, or the time-out
};

// Opens (creating with mode 0600) the lock file of the data folder and takes an
// exclusive flock on it, polling for at most kAuditLockWait. The descriptor is
// close-on-exec, so child processes never inherit the lock.
std::expected<int, LockFailure> lock_audit_dir(const std::filesystem::path& dir);

// Releases and closes a descriptor from lock_audit_dir; -1 is ignored.
void unlock_audit_fd(int fd);

}  // namespace dravik_qes_core::audit
