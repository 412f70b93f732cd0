// Native dialogs for command bodies that run on the blocking pool: the request
// goes to the event-loop thread and the pool thread waits for the user's answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/host.h"

namespace dravik_zozo_derez::app {

// Never call these on the event-loop thread: they wait for it.
std::optional<std::string> save_file_blocking(ipc::Host& host, const std::string& parent,
                                              ipc::FileDialogOptions options);
std::optional<std::vector<std::string>> open_file_blocking(ipc::Host& host, const std::string& parent,
                                                           ipc::FileDialogOptions options);

}  // namespace dravik_zozo_derez::app
