// Consent commands over config.json and the shared telemetry state.
#include "commands/telemetry.h"

#include "app_dirs/config.h"
#include "app_dirs/data_dir.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"

namespace dravik_zozo_derez::commands {

namespace {

using dravik_qes_core::app_dirs::Config;

// Only consent that was given can be pending; a declined or unset choice never is. With the
// current notice at 2, a stored version of 1 or none is pending and a stored 2 is not.
bool pending(const Config& c) {
  return c.telemetry_consent == true &&
         (!c.telemetry_notice_version || *c.telemetry_notice_version < telemetry::kCurrentNoticeVersion);
}

}  // namespace

std::string telemetry_consent_status() {
  switch (telemetry::read_telemetry_consent()) {
    case 1:
      return "declined";
    case 2:
      return "accepted";
    default:
      return "never_asked";
  }
}

// The choice is saved before the client is touched, so a failed save returns with the running
// client unchanged.
std::expected<void, std::string> telemetry_set_consent(telemetry::TelemetryState& state, bool consent) {
  auto path = dravik_qes_core::app_dirs::config_path();
  if (!path) return std::unexpected(std::string(kNoHomeText));
  auto saved = dravik_qes_core::app_dirs::config_update(*path, [consent](Config& c) {
    c.telemetry_consent = consent;
    c.telemetry_notice_version = telemetry::kCurrentNoticeVersion;
    return true;
  });
  if (!saved) return std::unexpected(saved.error().message);

  // Declared outside the locked block so that the last reference held here goes away after the
  // mutex is released.
  std::shared_ptr<telemetry::CrashReportClient> dropped;
  {
    std::lock_guard lock(state.mutex);
    if (!consent) {
      dropped = std::move(state.client);  // closed outside the lock: it flushes
      state.client.reset();
    } else if (!state.client) {
      state.client = telemetry::init_telemetry(2);
    }
  }
  return {};
}

bool telemetry_notice_pending() {
  auto path = dravik_qes_core::app_dirs::config_path();
  if (!path) return false;
  auto config = dravik_qes_core::app_dirs::config_load(*path);
  return config && pending(*config);
}

std::expected<void, std::string> telemetry_acknowledge_notice() {
  auto path = dravik_qes_core::app_dirs::config_path();
  if (!path) return std::unexpected(std::string(kNoHomeText));
  auto config = dravik_qes_core::app_dirs::config_load(*path);
  if (!config) return std::unexpected(config.error().message);
  if (!pending(*config)) return {};
  auto saved = dravik_qes_core::app_dirs::config_update(*path, [](Config& c) {
    // Tested again on the config handed over by the update, since the file may have changed after
    // the load above. Returning false leaves the stored version as it is.
    if (!pending(c)) return false;
    c.telemetry_notice_version = telemetry::kCurrentNoticeVersion;
    return true;
  });
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

}  // namespace dravik_zozo_derez::commands
