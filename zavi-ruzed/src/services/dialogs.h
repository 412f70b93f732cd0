// Native dialogs for command bodies that run on the blocking pool: the request
// goes to the event-loop thread and the pool thread waits for the user's answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/host.h"

namespace dravik_zozo_derez::app {

// Never call these on the event-loop thread: they wait for it.
// The save dialog's answer as the user gave it (inside, none when cancelled), or none when the dialog ended
// without answering (its callback was dropped).
std::optional<std::optional<std::string>> save_file_answer_blocking(ipc::Host& host, const std::string& parent,
                                                                    ipc::FileDialogOptions options);
// Throws std::future_error when the dialog ends without answering.
std::optional<std::vector<std::string>> open_file_blocking(ipc::Host& host, const std::string& parent,
                                                           ipc::FileDialogOptions options);

// The user's answer to a confirmation (true only for the confirming button), or none when the dialog
// ended without answering (its callback was dropped).
std::optional<bool> confirm_blocking(ipc::Host& host, const std::string& parent, std::string title, std::string text,
                                     ipc::ConfirmLabels labels);

}  // namespace dravik_zozo_derez::app
