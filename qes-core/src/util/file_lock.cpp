#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace dravik_qes_core::util {

std::expected<int, FileLockFailure> lock_file_exclusive(const std::filesystem::path& path,
                                                         std::chrono::milliseconds wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(FileLockFailure{path, std::strerror(errno)});

  // flock has no timed form; poll with a short, growing pause so that a stuck
  // peer costs at most `wait` and an ordinary one a millisecond or two.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(FileLockFailure{path, std::strerror(err)});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::unexpected(FileLockFailure{path, "timed out waiting for the lock"});
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(8)) pause *= 2;
  }
}

void unlock_file(int fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace dravik_qes_core::util
