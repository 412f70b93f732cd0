// The update commands of the main page: looking for a newer version and
// installing it with progress events.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "dispatch/invoke_handler.h"
#include "services/context.h"
#include "update/installer.h"
#include "update/updater.h"

namespace dravik_zozo_derez::update {

inline constexpr std::string_view kProgressEvent = "update://progress";

// The updater settings of the context for this program and processor.
UpdaterConfig updater_config(const app::AppContext& context);

// `check_for_update`'s answer: {"status": "available"|"up_to_date"|"error", ...}. Never fails.
dravik_qes_core::json::Value check_for_update_result(const UpdaterConfig& config);

// `install_update` up to the hand-over: ok when the installer took the package,
// else the Turkish error text. `emit` gets every progress payload.
std::expected<void, std::string> install_update_run(const UpdaterConfig& config, Installer& installer,
                                                    const std::function<void(const dravik_qes_core::json::Value&)>& emit);

void register_update_commands(dispatch::Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::update
