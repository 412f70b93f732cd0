// The blocking pool: threads started on demand for file, card, network and
// child-process work, so that worker and event-loop threads never wait on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dravik_zozo_derez::runtime {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Lets queued and running jobs finish, then ends every thread.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; a new thread starts when no idle one can take it and the
  // limit allows. False when the job can never run (no thread could be started).
  bool submit(Job job);

  std::size_t threads() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<Job> queue_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace dravik_zozo_derez::runtime
