// Registration of the trust-root commands of the main window: list, remove, preview, add and approve.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "commands/trust_root_download.h"
#include "dispatch/invoke_handler.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::dispatch {

void register_trust_commands(Dispatcher& d);

// trust_root_preview_url after the window check: the address rules, the download on the blocking pool
// through `fence`, and the preview of what came back.
asio::awaitable<Answer> trust_root_preview_url_through(runtime::Runtime& rt, std::string url,
                                                       commands::DownloadFence fence);

}  // namespace dravik_zozo_derez::dispatch
