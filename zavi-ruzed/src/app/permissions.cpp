#include "app/permissions.h"

#include <algorithm>

#include "services/command_guard.h"

namespace dravik_zozo_derez::app {
namespace {

// The shell grants each window exactly the commands its guard lets through:
// one list serves both checks, so they can never drift apart.

// Both pages only subscribe to events and drop subscriptions; no page gets
// developer tools, images from paths, folder resolution or window changes.
constexpr std::string_view kPageShellOps[] = {kOpEventListen, kOpEventUnlisten};

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::binary_search(list.begin(), list.end(), name);
}

}  // namespace

std::span<const std::string_view> granted_commands(std::string_view window_label) {
  return allow_list_for(window_label);
}

std::span<const std::string_view> granted_shell_operations(std::string_view window_label) {
  if (window_label == "main" || window_label == "system-check") return kPageShellOps;
  return {};
}

bool acl_allows(std::string_view command, std::string_view window_label, bool own_origin) {
  if (!own_origin) return false;
  if (command.starts_with("plugin:")) {
    auto ops = granted_shell_operations(window_label);
    return std::find(ops.begin(), ops.end(), command) != ops.end();
  }
  return contains(granted_commands(window_label), command);
}


}  // namespace dravik_zozo_derez::app
