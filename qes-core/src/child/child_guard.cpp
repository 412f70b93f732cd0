// ChildGuard: polling waits and a bounded reap.
#include "child/child_guard.h"

#include <thread>

#include "logging/log.h"

namespace dravik_qes_core::child {

namespace {

// Owns a running child and offers two ways to finish with it: poll until it exits or a deadline
// passes, or kill its group and reap it. wait_until leaves a child that outlasts the deadline
// running, so the caller decides whether terminate_and_reap follows.
constexpr std::string_view kTarget = "dravik_qes_core::worker";

}  // namespace

ChildGuard::ChildGuard(dravik_platform::Child child, std::shared_ptr<std::atomic<std::uint64_t>> stderr_bytes)
    : child_(std::move(child)), stderr_bytes_(std::move(stderr_bytes)) {
  // A null counter is replaced by a zero one, so the log lines can load it without a test.
  if (!stderr_bytes_) stderr_bytes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
}

bool ChildGuard::wait_until(std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    // The state is asked before the clock is read, so even a zero wait notices a child that has
    // already ended.
    auto state = child_.try_wait();
    if (!state) return false;
    if (state->has_value()) {
      logging::info(kTarget, "sealrunner {}: stderr_bytes={}", "exited", stderr_bytes_->load());
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildGuard::terminate_and_reap() {
  child_.kill_group();
  (void)child_.reap_within(std::chrono::seconds(2));
  // Logged whether or not the reap succeeded in time.
  logging::info(kTarget, "sealrunner {}: stderr_bytes={}", "killed", stderr_bytes_->load());
}

}  // namespace dravik_qes_core::child
