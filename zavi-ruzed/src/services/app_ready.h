// The splash hand-over: the readiness flag, showing the main window and closing
// the splash window, and the watchdog that forces the hand-over.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "ipc/host.h"

namespace dravik_zozo_derez::app {

// Set once the main page has reported that it is ready; never reset.
struct AppReadyFlag {
  std::atomic<bool> ready{false};
};

inline constexpr std::chrono::seconds kAppReadyTimeout{8};

// Shows and focuses "main", then closes "splash"; missing windows and failures are ignored.
void show_main_window(ipc::Host& host);

// `app_ready` and `force_show`: set the flag (atomic exchange), then show the main window.
void mark_ready_and_show(AppReadyFlag& flag, ipc::Host& host);

// The watchdog body: waits `delay`, then, when the flag is still false, logs
// the error line and shows the main window (the flag stays false).
void app_ready_watchdog(std::shared_ptr<AppReadyFlag> flag, ipc::Host& host,
                        std::chrono::milliseconds delay = kAppReadyTimeout);

// Starts the watchdog on a detached thread; a thread that cannot start is fatal.
void spawn_app_ready_watchdog(std::shared_ptr<AppReadyFlag> flag, ipc::Host& host);

}  // namespace dravik_zozo_derez::app
