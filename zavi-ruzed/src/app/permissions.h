// The command permission tables: which window may call which program command and
// which of the shell's own operations. Checked before the command guard.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::app {

// Shell operations that pages may call, by their bridge names.
inline constexpr std::string_view kOpEventListen = "plugin:event|listen";
inline constexpr std::string_view kOpEventUnlisten = "plugin:event|unlisten";

// Program commands granted to a window label (empty for any other label).
std::span<const std::string_view> granted_commands(std::string_view window_label);
// Shell operations granted to a window label.
std::span<const std::string_view> granted_shell_operations(std::string_view window_label);

// The resolved check: the page must be one of the program's own and the label
// must hold a grant for the command (program command or shell operation).
bool acl_allows(std::string_view command, std::string_view window_label, bool own_origin);



}  // namespace dravik_zozo_derez::app
