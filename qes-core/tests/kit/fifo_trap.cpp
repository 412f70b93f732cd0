#include "kit/fifo_trap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "kit/wait_until.h"

namespace dravik_test {

bool returns_beside_fifo(const std::filesystem::path& fifo, const std::function<void()>& call) {
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("fifo_trap: mkfifo " + fifo.string());
  // A stuck writer freed below may write after the reading end is closed again: EPIPE, not the signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    call();
    done = true;
  });
  const bool on_its_own = wait_until([&] { return done.load(); });
  // A reader waits in its open for a writer, a writer for a reader; with both ends opened once, a reader
  // then reads the end of the file and a writer's few bytes fit in the pipe.
  wait_until([&] {
    const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int wr = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (wr >= 0) ::close(wr);
    if (rd >= 0) ::close(rd);
    return done.load();
  });
  worker.join();
  return on_its_own;
}

}  // namespace dravik_test
