// poll-based reads and writes with a deadline; SIGPIPE blocked and swallowed around writes.
#include "platform/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace dravik_platform {

namespace {

// Milliseconds left until the deadline, rounded up, at least 0.
int millis_left(Deadline deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

// Waits for `events` on fd. True when ready (or hung up / in error, which the
// following read or write reports), false on time-out.
std::expected<bool, int> wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, millis_left(deadline));
    if (r > 0) return true;
    if (r == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// SIGPIPE is blocked in this thread while the writes run; one raised by them
// is taken off the thread's pending set before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (raised_ && !was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void note_epipe() { raised_ = true; }

 private:
  sigset_t set_;
  sigset_t old_;
  bool blocked_ = false;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

LineRead read_line_until(int fd, std::size_t max, Deadline deadline) {
  LineRead out;
  while (out.bytes.size() < max) {
    auto ready = wait_ready(fd, POLLIN, deadline);
    if (!ready) {
      out.end = LineRead::End::Error;
      return out;
    }
    if (!*ready) {
      out.end = LineRead::End::Timeout;
      return out;
    }
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 0) {
      out.end = LineRead::End::Eof;
      return out;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out.end = LineRead::End::Error;
      return out;
    }
    if (c == '\n') {
      out.end = LineRead::End::LineFeed;
      return out;
    }
    out.bytes.push_back(c);
  }
  out.end = LineRead::End::Full;
  return out;
}

namespace {

ssize_t plain_write(int fd, const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); }

// Every writer's loop; `write_some` writes what it can and answers as write does. With no deadline (max) a
// blocking descriptor waits inside the write itself and a non-blocking one in poll without a time limit.
template <typename WriteSome = decltype(&plain_write)>
std::expected<void, int> write_loop(int fd, std::span<const std::uint8_t> bytes, Deadline deadline,
                                    WriteSome write_some = &plain_write) {
  SigpipeBlock guard;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write_some(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      guard.note_epipe();
      return std::unexpected(EPIPE);
    }
    if (n < 0 && errno != EAGAIN) return std::unexpected(errno);
    auto ready = wait_ready(fd, POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(ETIMEDOUT);
  }
  return {};
}

}  // namespace

std::expected<void, int> write_all_until(int fd, std::span<const std::uint8_t> bytes, Deadline deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(errno);
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  return write_loop(fd, bytes, deadline);
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_loop(fd, bytes, Deadline::max());
}

std::expected<void, int> write_all_referenced(int fd, std::span<const std::uint8_t> bytes) {
  bool by_reference = true;
  return write_loop(fd, bytes, Deadline::max(), [&by_reference](int f, const std::uint8_t* data, std::size_t size) {
    if (by_reference) {
      iovec part{const_cast<std::uint8_t*>(data), size};
      const ssize_t n = ::vmsplice(f, &part, 1, 0);
      if (n >= 0 || (errno != EBADF && errno != EINVAL && errno != ENOSYS)) return n;
      // Not a pipe (or a system without vmsplice): the rest goes by copy.
      by_reference = false;
    }
    return plain_write(f, data, size);
  });
}

std::expected<std::size_t, int> read_full(int fd, std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(errno);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return std::unexpected(errno);
  }
  return done;
}

void widen_pipe(int fd, std::size_t bytes) {
  // 1 MiB is the most an unprivileged process may ask for unless the administrator raised it, and enough
  // for a reader to take large reads.
  constexpr std::size_t kMost = std::size_t{1} << 20;
  const long current = ::fcntl(fd, F_GETPIPE_SZ);
  if (current < 0 || static_cast<std::size_t>(current) >= std::min(bytes, kMost)) return;
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min(bytes, kMost)));
}

}  // namespace dravik_platform
