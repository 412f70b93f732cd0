// The window rules of the command set: the guard that every page call passes
// first, and the window check that some command bodies repeat.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ipc/call.h"

namespace dravik_zozo_derez {

inline constexpr std::string_view kWrongWindowText = "Bu işlem bu pencereden yapılamaz.";

// The allow-lists, each in ascending byte order.
std::span<const std::string_view> main_allow_list();
std::span<const std::string_view> system_check_allow_list();
// The list for a window label ("main", "system-check"; empty for any other).
std::span<const std::string_view> allow_list_for(std::string_view window_label);

// The application's command handler: refuses a call whose web-view label
// differs from its window's label, or whose name is not on the window's list
// (the JSON string kWrongWindowText, a warn line, no argument read); passes
// every other call to `dispatch` and returns its result. True for every refused call.
bool command_guard(ipc::Call call, const std::function<bool(ipc::Call)>& dispatch);

// Ok when the labels are byte-equal, else kWrongWindowText.
std::expected<void, std::string> require_window(std::string_view actual, std::string_view required);

}  // namespace dravik_zozo_derez
