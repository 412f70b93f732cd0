// Per-call progress channels: the page passes a channel reference as an argument
// and receives numbered messages on it, then an end marker.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/call.h"

namespace dravik_zozo_derez::ipc {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The channel id of a reference "__CHANNEL__:<decimal id>", or none.
std::optional<std::uint64_t> parse_channel_ref(std::string_view text);

// Sends messages with a running index from 0; the end marker (carrying the
// index after the last message) goes out when the last copy is released or on
// `close`. Thread-safe.
class Channel {
 public:
  Channel(Host* host, std::string webview_label, std::uint64_t id);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False after close or when the message cannot be written.
  bool send(const Value& body);
  void close();
  std::uint64_t id() const { return id_; }

 private:
  Host* host_;
  std::string webview_label_;
  std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace dravik_zozo_derez::ipc
