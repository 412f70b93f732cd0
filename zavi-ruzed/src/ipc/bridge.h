// The core side of the page bridge: one message from a page becomes a checked
// command call (run key, permission table), an event subscription, or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "ipc/events.h"

namespace dravik_zozo_derez::ipc {

class Bridge {
 public:
  // True when the label may call the command (program command or shell operation).
  using Acl = std::function<bool(std::string_view command, std::string_view window_label, bool own_origin)>;
  // The program's command handler; false when the command does not exist.
  using CommandHandler = std::function<bool(Call)>;

  Bridge(Host& host, std::string key, EventHub& events, Acl acl, CommandHandler handler);

  // One message from the page of a web view. `own_origin`: the page is one of
  // the program's own pages. The text is zeroed before this returns.
  void on_message(const std::string& window_label, const std::string& webview_label, bool own_origin,
                  std::string& text);

  const std::string& key() const { return key_; }

 private:
  Host& host_;
  std::string key_;
  EventHub& events_;
  Acl acl_;
  CommandHandler handler_;
};

// "Command <name> not allowed by ACL" and "Command <name> not found".
std::string acl_refusal_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace dravik_zozo_derez::ipc
