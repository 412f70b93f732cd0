// The token worker and the signing-session threads are detached by design and end shortly after
// their last sender or child goes. A test process that exits while one of them is still ending
// leaves that thread's OpenSSL error state to a thread-exit hook that runs after the leak check,
// which then reports it. So the process waits, at the end, until those threads have ended.
#include <gtest/gtest.h>

#include <chrono>

#include "kit/wait_until.h"

namespace {

class DetachedThreadsEnded : public ::testing::Environment {
 public:
  void TearDown() override {
    // Bounded so that a thread which never ends (a fault of its own) cannot hold the run.
    dravik_test::wait_until([] { return dravik_test::thread_count() <= 1; }, dravik_test::kLongWait,
                            std::chrono::milliseconds(10));
  }
};

[[maybe_unused]] ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new DetachedThreadsEnded);

}  // namespace
