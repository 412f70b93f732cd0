/*
 * A thread sleeps in short steps and keeps its worst overshoot, which allowance() turns into extra
 * time.
 */
#include "kit/lateness.h"

namespace dravik_test {
namespace {

constexpr std::chrono::milliseconds kStep{10};

}  // namespace

Lateness::Lateness()
    : thread_([this] {
        while (!stop_) {
          const auto before = std::chrono::steady_clock::now();
          std::this_thread::sleep_for(kStep);
          const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - before - kStep)
                                .count();
          if (late > worst_us_) worst_us_ = late;
        }
      }) {}

Lateness::~Lateness() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds Lateness::allowance(std::chrono::milliseconds margin) {
  stop_ = true;
  // Joining lets the sample under way count; joinable() lets the destructor follow.
  if (thread_.joinable()) thread_.join();
  // Multiplying first keeps fractions: 2500 us adds 25 ms, not 20.
  return margin + std::chrono::milliseconds(10 * worst_us_.load() / 1000);
}

}  // namespace dravik_test
