/*
 * Reads channel references and sends numbered progress messages to a web view. The mutex covers
 * numbering and delivery together, so messages reach the Host in index order.
 */
#include "ipc/channel.h"

#include <charconv>

#include "ipc/host.h"
#include "json/write.h"

namespace dravik_zozo_derez::ipc {

std::optional<std::uint64_t> parse_channel_ref(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  auto digits = text.substr(kChannelPrefix.size());
  // The largest 64-bit value has 20 digits; a 20-digit number above it is caught by from_chars.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t id = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return id;
}

Channel::Channel(Host* host, std::string webview_label, std::uint64_t id)
    : host_(host), webview_label_(std::move(webview_label)), id_(id) {}

Channel::~Channel() { close(); }

bool Channel::send(const Value& body) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  Value msg = Value::object();
  msg["kind"] = "channel";
  msg["id"] = id_;
  msg["index"] = next_;
  msg["message"] = body;
  auto text = dravik_qes_core::json::dump_compact(msg);
  if (!text) return false;
  // The index advances only after a successful write, so a refused message leaves no gap.
  ++next_;
  if (host_) host_->deliver(webview_label_, std::move(*text));
  return true;
}

void Channel::close() {
  std::lock_guard lock(mutex_);
  // Makes the destructor harmless after an explicit close. After messages 0 and 1 the end marker
  // carries 2.
  if (closed_) return;
  closed_ = true;
  Value msg = Value::object();
  msg["kind"] = "channel";
  msg["id"] = id_;
  msg["end"] = next_;
  auto text = dravik_qes_core::json::dump_compact(msg);
  if (text && host_) host_->deliver(webview_label_, std::move(*text));
}

}  // namespace dravik_zozo_derez::ipc
