// One poll loop reads both pipes and watches the child, so no reader thread can be left hanging.
#include "platform/bounded_wait.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace dravik_platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the read ends of the two pipes; index 0 is stdout and 1 is stderr throughout. A descriptor
// is dropped at the end of its stream or on a read error, so a valid one means there may be more
// to read.
class Pump {
 public:
  Pump(UniqueFd out, UniqueFd err, std::size_t keep) : keep_(keep), buffer_(64 * 1024) {
    fds_[0] = std::move(out);
    fds_[1] = std::move(err);
  }

  bool open() const { return fds_[0].valid() || fds_[1].valid(); }

  // Waits at most `wait` for data and reads what is there.
  void step(std::chrono::milliseconds wait) {
    pollfd p[2];
    // poll gets only the open pipes, packed to the front, and map leads back to the stream. With
    // only stderr open, n is 1 and map[0] is 1.
    int map[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!fds_[i].valid()) continue;
      p[n] = pollfd{fds_[i].get(), POLLIN, 0};
      map[n] = i;
      ++n;
    }
    const int ms = static_cast<int>(std::max<long long>(0, wait.count()));
    // With both pipes closed this is a plain sleep, which keeps the caller's loop at its interval
    // instead of spinning.
    const int r = ::poll(n == 0 ? nullptr : p, n, ms);
    if (r <= 0) return;  // time-out, or EINTR: the caller loops
    for (nfds_t k = 0; k < n; ++k) {
      // Any event leads to a read, not just POLLIN. A hang-up may come alone, and unless the read
      // finds the end and closes the descriptor, poll would return at once every time.
      if (p[k].revents != 0) read_once(map[k]);
    }
  }

  // Reads until both pipes are at their end or the deadline passes.
  void drain_until(Clock::time_point deadline) {
    while (open()) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll return at once and spin
      // until the deadline.
      step(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    fds_[0].reset();
    fds_[1].reset();
  }

  StreamCapture& capture(int i) { return caps_[i]; }

 private:
  void read_once(int i) {
    const ssize_t n = ::read(fds_[i].get(), buffer_.data(), buffer_.size());
    if (n == 0) {
      fds_[i].reset();
      return;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      caps_[i] = StreamCapture{{}, false, true};
      fds_[i].reset();
      return;
    }
    StreamCapture& c = caps_[i];
    // With a cap of 100 and 90 bytes kept, a read of 30 adds 10 and sets overflowed.
    const std::size_t room = keep_ > c.bytes.size() ? keep_ - c.bytes.size() : 0;
    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
    c.bytes.append(buffer_.data(), take);
    if (static_cast<std::size_t>(n) > take) c.overflowed = true;
  }

  UniqueFd fds_[2];
  StreamCapture caps_[2];
  std::size_t keep_;
  std::vector<char> buffer_;
};

constexpr auto kReapLimit = std::chrono::seconds(2);

}  // namespace

BoundedWait wait_bounded(Child& child, const BoundedWaitOptions& options) {
  child.take_stdin().reset();
  Pump pump(child.take_stdout(), child.take_stderr(), options.keep_bytes);
  BoundedWait result;
  const auto deadline = Clock::now() + options.limit;

  for (;;) {
    auto state = child.try_wait();
    if (!state) {
      child.kill_group();
      pump.drain_until(Clock::now());  // the pipes are closed, not waited for
      (void)child.reap_within(kReapLimit);
      result.end = BoundedWait::End::WaitFailed;
      result.wait_error = state.error();
      return result;
    }
    // The child's state is looked at before the clock, so a child found ended counts as Exited
    // even when the limit has just passed. Output may still sit in the pipes, hence the drain.
    if (state->has_value()) {
      pump.drain_until(Clock::now() + options.drain_grace);
      auto reaped = child.reap_within(kReapLimit);
      result.end = BoundedWait::End::Exited;
      result.status = reaped ? *reaped : **state;
      result.out = std::move(pump.capture(0));
      result.err = std::move(pump.capture(1));
      return result;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      // The kill comes before the drain: once the writers are dead the pipes reach their end, and
      // the grace period need not run out.
      child.kill_group();
      pump.drain_until(Clock::now() + options.drain_grace);
      if (auto reaped = child.reap_within(kReapLimit)) result.status = *reaped;
      result.end = BoundedWait::End::TimedOut;
      result.out = std::move(pump.capture(0));
      result.err = std::move(pump.capture(1));
      return result;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Never sleeps past the limit: with 12 ms left and an interval of 50 ms it waits 12.
    pump.step(std::min(options.poll_interval, left));
  }
}

}  // namespace dravik_platform
