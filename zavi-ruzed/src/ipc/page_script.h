// The start-up script that the shell puts into every page it initialises: the
// page side of commands, progress channels and events, bound to the run's key.
#pragma once

#include <string>
#include <string_view>

namespace dravik_zozo_derez::ipc {

// `key`: the run's command key (Z85). `send_js`: a JavaScript function
// expression taking one text and handing it to the core, evaluated before any
// page script runs. The core answers by calling window.__DRAVIK_IPC__.__deliver(text).
std::string page_script(std::string_view key, std::string_view send_js);

// The sender of WebKit script messages to the handler named "dravik".
inline constexpr std::string_view kWebkitSendJs =
    "(function(h){return function(m){h.postMessage(m);};})(window.webkit.messageHandlers.dravik)";

}  // namespace dravik_zozo_derez::ipc
