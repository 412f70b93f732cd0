/*
 * Swaps the splash window for the main one, either when readiness is reported or when the
 * watchdog's delay ends with the flag still false; both ways go through show_main_window.
 */
#include "services/app_ready.h"

#include <system_error>
#include <thread>

#include "logging/log.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::app {

void show_main_window(ipc::Host& host) {
  host.show_window("main");
  host.focus_window("main");
  host.close_window("splash");
}

void mark_ready_and_show(AppReadyFlag& flag, ipc::Host& host) {
  // Set before the windows change, so a watchdog waking meanwhile leaves them alone.
  flag.ready.exchange(true, std::memory_order_seq_cst);
  show_main_window(host);
}

void app_ready_watchdog(std::shared_ptr<AppReadyFlag> flag, ipc::Host& host, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!flag->ready.load(std::memory_order_seq_cst)) {
    dravik_qes_core::logging::error("dravik_zozo_derez",
                                    "frontend app_ready not received in time \xE2\x80\x94 forcing main window");
    show_main_window(host);
  }
}

void spawn_app_ready_watchdog(std::shared_ptr<AppReadyFlag> flag, ipc::Host& host) {
  try {
    // The thread shares ownership of the flag but only refers to host, which must outlive the
    // wait.
    std::thread([flag = std::move(flag), &host] { app_ready_watchdog(flag, host); }).detach();
  } catch (const std::system_error&) {
    runtime::Runtime::fatal("failed to spawn thread");
  }
}

}  // namespace dravik_zozo_derez::app
