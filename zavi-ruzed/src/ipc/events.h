// Named events from the core to the pages: the page listeners by web view and
// the delivery of one event to every web view that listens to it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "ipc/call.h"

namespace dravik_zozo_derez::ipc {

class EventHub {
 public:
  void listen(const std::string& webview_label, const std::string& event, std::uint64_t handler);
  void unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler);
  // Drops every listener of a web view (its window closed).
  void forget(const std::string& webview_label);

  // To every web view with a listener for the event; returns how many got it.
  std::size_t emit(Host& host, std::string_view event, const Value& payload) const;
  // To one web view, when it listens to the event.
  bool emit_to(Host& host, const std::string& webview_label, std::string_view event,
               const Value& payload) const;

  bool listening(const std::string& webview_label, std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  // web view label -> event name -> handler ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>> listeners_;
};

// The JSON text of an event message for the page script.
std::string event_message(std::string_view event, const Value& payload);

}  // namespace dravik_zozo_derez::ipc
