// Test tool: starts like the windowed program (version, logging, crash hook,
// crash reporting when PROBE_DSN is set) and then fails fatally.
//   zavi-ruzed-fatal-probe main|terminate|worker <message>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/fatal_hook.h"
#include "logging/log.h"
#include "services/app_version.h"
#include "services/context.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"

namespace app = dravik_zozo_derez::app;
namespace telemetry = dravik_zozo_derez::telemetry;

// Sets the version, logging and crash hook before it picks a failure, so that each mode fails with
// all of them in place. Too few arguments and an unknown mode both end with status 2.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: zavi-ruzed-fatal-probe main|terminate|worker <message>\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string message = argv[2];

  app::set_app_version(std::string(app::kVersion));
  dravik_qes_core::logging::init_logging();
  app::install_crash_report_hook();
  // Declared outside the if so that the client is still held when the failure below happens;
  // without PROBE_DSN it stays null.
  std::shared_ptr<telemetry::CrashReportClient> client;
  if (const char* dsn = std::getenv("PROBE_DSN")) {
    telemetry::CrashClientOptions options = telemetry::default_crash_client_options();
    options.dsn = dsn;
    client = telemetry::init_telemetry(2, options);
  }

  if (mode == "main") app::fatal_error(message);
  // Nothing catches this, so the runtime calls std::terminate.
  if (mode == "terminate") throw std::runtime_error(message);
  if (mode == "worker") {
    // The lambda borrows message by reference, and destroying an unjoined thread would terminate
    // the program, so join comes first.
    std::thread worker([&] { app::fatal_error_on_worker(message); });
    worker.join();
    std::puts("worker job failed; program goes on");
    return 0;
  }
  return 2;
}
