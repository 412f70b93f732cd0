// A cross-process advisory lock on a lock file: an exclusive flock with a bounded wait, so that two running
// copies of the program serialise their read-change-write cycles and a stuck peer never hangs a caller.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace dravik_qes_core::util {

struct FileLockFailure {
  std::filesystem::path path;  // the lock file
  std::string reason;          // the system's error text, or the time-out
};

// Opens (creating with mode 0600) `path` and takes an exclusive flock on it, polling for at most `wait`.
// The descriptor is close-on-exec, so child processes never inherit the lock.
std::expected<int, FileLockFailure> lock_file_exclusive(const std::filesystem::path& path,
                                                         std::chrono::milliseconds wait);

// Releases and closes a descriptor from lock_file_exclusive; -1 is ignored.
void unlock_file(int fd);

// Holds a lock from lock_file_exclusive until destroyed.
class FileLockGuard {
 public:
  explicit FileLockGuard(int fd) : fd_(fd) {}
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  ~FileLockGuard() { unlock_file(fd_); }

 private:
  int fd_;
};

}  // namespace dravik_qes_core::util
