#include "dispatch/quit_request.h"

#include <cstdlib>

#include "commands/bulk.h"
#include "logging/log.h"

namespace dravik_zozo_derez::app {

void quit_after_bulk_run(AppHandle& app) {
  ipc::Host* host = &app.host;
  auto exit_now = [host] {
    // The event loop cannot take the request: end the process here.
    if (!host->request_exit(0)) std::exit(0);
  };
  auto running = app.state.get<commands::BulkRunning>();
  if (!running) {
    exit_now();
    return;
  }
  // Closed first, stopped second: a run that took its flag just before clears its stop flag and then finds
  // the program ending, so the stop holds either way.
  if (running->close_then(exit_now)) {
    if (auto cancel = app.state.get<commands::BulkCancel>()) commands::bulk_cancel(*cancel);
    dravik_qes_core::logging::info("dravik_zozo_derez", "quit: the bulk run stops and writes its report first");
  }
}

bool close_requested(AppHandle& app, const std::string& label) {
  if (label != "main") return false;
  if (app.events.emit_to(app.host, "main", kMainCloseRequestedEvent, ipc::Value(nullptr))) return true;
  quit_after_bulk_run(app);
  return true;
}

}  // namespace dravik_zozo_derez::app
