/*
 * Runs queued jobs in the order they arrive on detached threads started on demand. One mutex
 * guards the queue and the counters: submit wakes or starts a thread, a worker leaves after the
 * idle timeout, and the destructor waits for the thread count to reach zero.
 */
#include "runtime/blocking_pool.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace dravik_zozo_derez::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  // A notified thread stays counted in idle_ until it runs again, so the test is against the whole
  // queue: one idle thread and two queued jobs start another thread.
  queue_.push_back(std::move(job));
  // An idle thread for every queued job: wake one. Otherwise start another.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return true;
  }
  if (threads_ >= max_threads_) return true;  // waits for the next free thread
  try {
    std::thread t([this] { worker_loop(); });
    ++threads_;
    t.detach();
  } catch (const std::system_error&) {
    // With other threads alive the job stays queued for them; with none it is withdrawn, and the
    // back entry is still this job because the lock is held.
    if (threads_ == 0) {
      queue_.pop_back();
      return false;
    }
  }
  return true;
}

void BlockingPool::worker_loop() {
  pthread_setname_np(pthread_self(), "dravik-blocking");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures go before the next wait
    lock.lock();
  }
  --threads_;
  gone_.notify_all();
}

}  // namespace dravik_zozo_derez::runtime
