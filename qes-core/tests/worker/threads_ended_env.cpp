// The token worker and the signing-session threads are detached by design and end shortly after
// their last sender or child goes. A test process that exits while one of them is still ending
// leaves that thread's OpenSSL error state to a thread-exit hook that runs after the leak check,
// which then reports it. So the process waits, at the end, until those threads have ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

class DetachedThreadsEnded : public ::testing::Environment {
 public:
  void TearDown() override {
    // Bounded so that a thread which never ends (a fault of its own) cannot hold the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread_count() > 1 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new DetachedThreadsEnded);

}  // namespace
