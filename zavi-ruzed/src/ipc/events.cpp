/*
 * Keeps the event subscriptions of the pages and delivers events to the web views that hold one. A
 * mutex guards the listener map, but delivery happens after it is released.
 */
#include "ipc/events.h"

#include <vector>

#include "ipc/host.h"
#include "json/write.h"

namespace dravik_zozo_derez::ipc {

void EventHub::listen(const std::string& webview_label, const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  // Handler ids form a set, so a repeated subscription changes nothing and one unlisten removes
  // it.
  listeners_[webview_label][event].insert(handler);
}

void EventHub::unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto w = listeners_.find(webview_label);
  if (w == listeners_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  e->second.erase(handler);
  // Empty entries must go, because listening and emit test only whether the event name is present,
  // not whether handlers remain.
  if (e->second.empty()) w->second.erase(e);
  if (w->second.empty()) listeners_.erase(w);
}

void EventHub::forget(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  listeners_.erase(webview_label);
}

bool EventHub::listening(const std::string& webview_label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto w = listeners_.find(webview_label);
  return w != listeners_.end() && w->second.find(event) != w->second.end();
}

std::size_t EventHub::emit(Host& host, std::string_view event, const Value& payload) const {
  std::vector<std::string> targets;
  {
    // Labels are copied so that the lock is not held while the Host runs. A web view that
    // unsubscribes in between can still get this event.
    std::lock_guard lock(mutex_);
    for (const auto& [label, events] : listeners_) {
      if (events.find(event) != events.end()) targets.push_back(label);
    }
  }
  if (targets.empty()) return 0;
  const std::string message = event_message(event, payload);
  for (const auto& label : targets) host.deliver(label, message);
  // Counts web views, not handlers: two handlers in one view give 1.
  return targets.size();
}

bool EventHub::emit_to(Host& host, const std::string& webview_label, std::string_view event,
                       const Value& payload) const {
  if (!listening(webview_label, event)) return false;
  host.deliver(webview_label, event_message(event, payload));
  return true;
}

std::string event_message(std::string_view event, const Value& payload) {
  Value msg = Value::object();
  msg["kind"] = "event";
  msg["event"] = std::string(event);
  msg["payload"] = payload;
  return dravik_qes_core::json::dump_compact(msg).value_or(std::string());
}

}  // namespace dravik_zozo_derez::ipc
