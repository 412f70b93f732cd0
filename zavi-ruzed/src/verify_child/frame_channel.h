// The hand-over of frames from the parent's reader thread to the run loop: items arrive in order; the loop
// sees the end once the reader dropped its side, and the reader learns when the loop stopped receiving.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "verify_child/frame.h"

namespace dravik_zozo_derez::verify_child {

using FrameItem = std::expected<Frame, FrameError>;

class FrameReceiver;

class FrameSender {
 public:
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&&) noexcept;
  ~FrameSender();
  // False once the receiver is gone; the item is then dropped.
  bool send(FrameItem item);

 private:
  friend std::pair<FrameSender, FrameReceiver> frame_channel();
  struct State;
  explicit FrameSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void close();
  std::shared_ptr<State> state_;
  friend class FrameReceiver;
};

class FrameReceiver {
 public:
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept;
  ~FrameReceiver();
  // Waits for the next item; none once the sender is gone and every item was taken.
  std::optional<FrameItem> receive();
  // Waits at most `limit`: an item, the end (the sender is gone and every item was taken), or nothing yet.
  enum class Wait : std::uint8_t { Item, Ended, TimedOut };
  Wait receive_for(std::chrono::milliseconds limit, std::optional<FrameItem>& item);

 private:
  friend std::pair<FrameSender, FrameReceiver> frame_channel();
  explicit FrameReceiver(std::shared_ptr<FrameSender::State> state) : state_(std::move(state)) {}
  void close();
  std::shared_ptr<FrameSender::State> state_;
};

std::pair<FrameSender, FrameReceiver> frame_channel();

}  // namespace dravik_zozo_derez::verify_child
