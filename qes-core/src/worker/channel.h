// Unbounded first-in-first-out channels between threads, and the one-shot reply slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dravik_qes_core::worker {

// Many senders, one receiver. The channel is closed for the receiver when the
// queue is empty and every sender is gone, and closed for the senders when the
// receiver is gone (its queued messages are dropped with it).
template <class T>
class Channel {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(const Sender& o) {
      if (this != &o) {
        detach();
        s_ = o.s_;
        attach();
      }
      return *this;
    }
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        detach();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { detach(); }

    // False (and the value dropped) when the receiver is gone or there is no channel.
    bool send(T value) {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->m);
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
      }
      s_->cv.notify_one();
      return true;
    }

    bool valid() const { return static_cast<bool>(s_); }

   private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->m);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->m);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  enum class Status { Value, Timeout, Closed };

  struct Received {
    Status status = Status::Closed;
    std::optional<T> value;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        close();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until a message arrives; none once the channel is closed and empty.
    std::optional<T> recv() {
      if (!s_) return std::nullopt;
      std::unique_lock lock(s_->m);
      s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return pop(lock);
    }

    // Waits at most `d` (on the monotonic clock).
    Received recv_for(std::chrono::steady_clock::duration d) {
      if (!s_) return {Status::Closed, std::nullopt};
      std::unique_lock lock(s_->m);
      const bool ready = s_->cv.wait_for(lock, d, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (!ready) return {Status::Timeout, std::nullopt};
      auto v = pop(lock);
      if (!v) return {Status::Closed, std::nullopt};
      return {Status::Value, std::move(v)};
    }

    bool valid() const { return static_cast<bool>(s_); }

   private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
      if (s_->queue.empty()) return std::nullopt;
      std::optional<T> v(std::move(s_->queue.front()));
      s_->queue.pop_front();
      return v;
    }
    void close() {
      if (!s_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(s_->m);
        s_->receiver_alive = false;
        dropped.swap(s_->queue);
      }
      s_.reset();
      // `dropped` is destroyed here, outside the lock: its reply slots close.
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

// A slot for exactly one value. The receiver sees "closed" (none) when the
// sender is dropped without sending.
template <class T>
class OneShot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool done = false;  // a value was sent or the sender is gone
    std::move_only_function<void(std::optional<T>)> callback;
  };

  static void finish(const std::shared_ptr<State>& s, std::optional<T> value) {
    std::move_only_function<void(std::optional<T>)> cb;
    {
      std::lock_guard lock(s->m);
      if (s->done) return;
      s->done = true;
      if (s->callback) {
        cb = std::move(s->callback);
      } else {
        s->value = std::move(value);
        value.reset();
      }
    }
    s->cv.notify_all();
    if (cb) cb(std::move(value));
  }

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        close();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    void send(T value) {
      if (!s_) return;
      auto s = std::move(s_);
      finish(s, std::optional<T>(std::move(value)));
    }

   private:
    void close() {
      if (!s_) return;
      auto s = std::move(s_);
      finish(s, std::nullopt);
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Blocks until the value arrives or the sender is gone (none).
    std::optional<T> wait() {
      if (!s_) return std::nullopt;
      std::unique_lock lock(s_->m);
      s_->cv.wait(lock, [&] { return s_->done; });
      auto v = std::move(s_->value);
      s_->value.reset();
      return v;
    }

    // Calls `cb` once with the value (or none), on the sending thread, or at
    // once here when it has already arrived. The receiver may be dropped after.
    void on_ready(std::move_only_function<void(std::optional<T>)> cb) {
      if (!s_) {
        cb(std::nullopt);
        return;
      }
      std::optional<T> ready;
      {
        std::lock_guard lock(s_->m);
        if (!s_->done) {
          s_->callback = std::move(cb);
          return;
        }
        ready = std::move(s_->value);
        s_->value.reset();
      }
      cb(std::move(ready));
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace dravik_qes_core::worker
