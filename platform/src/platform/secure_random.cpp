/*
 * Fills a buffer with random bytes from the kernel, looping until the whole span is written. The
 * second entry point tries getrandom and, when that fails, fills the buffer again from its start
 * out of /dev/urandom.
 */
#include "platform/secure_random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace dravik_platform {
namespace {

bool read_urandom(std::span<std::uint8_t> out) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // a device that ends is no random source
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool secure_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A call may return fewer bytes than asked for, so `done` moves on and the rest is requested.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool secure_random_or_older(std::span<std::uint8_t> out) {
  if (secure_random(out)) return true;
  // read_urandom overwrites errno, so getrandom's reason is kept for the case where both fail.
  const int preferred = errno;
  if (read_urandom(out)) return true;
  errno = preferred;
  return false;
}

}  // namespace dravik_platform
