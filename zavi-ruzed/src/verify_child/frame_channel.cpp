/*
 * A queue of frames between one sending and one receiving end, which share a state kept alive by
 * whichever end lasts longer. The queue has no size limit, so sending never waits for the
 * receiver. Each end's `state_` pointer is outside the mutex, so one end must not be used by two
 * threads at once.
 */
#include "verify_child/frame_channel.h"

namespace dravik_zozo_derez::verify_child {

struct FrameSender::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<FrameItem> items;
  bool sender_gone = false;
  bool receiver_gone = false;
};

std::pair<FrameSender, FrameReceiver> frame_channel() {
  auto state = std::make_shared<FrameSender::State>();
  return {FrameSender(state), FrameReceiver(state)};
}

void FrameSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // Items already queued stay, and the receiver gets them before it sees the end.
    state_->sender_gone = true;
  }
  // Wakes a receiver waiting on an empty queue; without this it would not learn that nothing more
  // is coming.
  state_->ready.notify_all();
  state_.reset();
}

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    // Closing first lets the receiver of the replaced channel see its end.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

FrameSender::~FrameSender() { close(); }

bool FrameSender::send(FrameItem item) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->items.push_back(std::move(item));
  }
  state_->ready.notify_one();
  return true;
}

void FrameReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Frees the undelivered frames now, even if the sender lives on. No wake-up is needed, since
    // senders never wait.
    state_->items.clear();
  }
  state_.reset();
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() { close(); }

std::optional<FrameItem> FrameReceiver::receive() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [this] { return !state_->items.empty() || state_->sender_gone; });
  // Empty after the wait can only mean that the sender is gone.
  if (state_->items.empty()) return std::nullopt;
  FrameItem item = std::move(state_->items.front());
  state_->items.pop_front();
  return item;
}

FrameReceiver::Wait FrameReceiver::receive_for(std::chrono::milliseconds limit, std::optional<FrameItem>& item) {
  item.reset();
  if (!state_) return Wait::Ended;
  std::unique_lock lock(state_->mutex);
  // The predicate is tested once more at the limit, so a frame arriving just then is delivered and
  // not reported as a timeout.
  if (!state_->ready.wait_for(lock, limit, [this] { return !state_->items.empty() || state_->sender_gone; })) {
    return Wait::TimedOut;
  }
  if (state_->items.empty()) return Wait::Ended;
  item = std::move(state_->items.front());
  state_->items.pop_front();
  return Wait::Item;
}

}  // namespace dravik_zozo_derez::verify_child
