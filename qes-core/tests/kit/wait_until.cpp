#include "kit/wait_until.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace dravik_test {
namespace {

// Whether every thread but the calling one sleeps in the kernel ('S'), or has ended ('Z', 'X').
bool others_asleep() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return true;
  const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  bool asleep = true;
  while (const dirent* e = ::readdir(dir)) {
    const std::string tid = e->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream in("/proc/self/task/" + tid + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The state follows the name in parentheses, which may itself hold spaces or parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // gone meanwhile
    const char state = stat[close + 2];
    if (state != 'S' && state != 'Z' && state != 'X') {
      asleep = false;
      break;
    }
  }
  ::closedir(dir);
  return asleep;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds guard, std::chrono::milliseconds every) {
  const auto end = std::chrono::steady_clock::now() + guard;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(every);
  }
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

pid_t fork_when_settled() {
  // Two readings in a row: one reading takes the threads one after another, and a thread read as asleep may
  // have woken before the last one was read.
  int settled = 0;
  wait_until(
      [&] {
        settled = others_asleep() ? settled + 1 : 0;
        return settled >= 2;
      },
      kLongWait, std::chrono::milliseconds(1));
  return ::fork();
}

}  // namespace dravik_test
