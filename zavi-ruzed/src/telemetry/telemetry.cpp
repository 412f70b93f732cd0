// Consent from config.json, the start of the client, the process-wide binding
// and the reporting of notable failures.
#include "telemetry/telemetry.h"

#include "app_dirs/config.h"
#include "app_dirs/data_dir.h"
#include "logging/log.h"
#include "services/build_settings.h"
#include "services/context.h"
#include "telemetry/crash_client.h"

namespace dravik_zozo_derez::telemetry {

namespace {

std::mutex& bound_mutex() {
  static std::mutex m;
  return m;
}
// Weak, so the binding does not keep the client running: when the last holder lets go, the client
// flushes and stops, and later reports find none.
std::weak_ptr<CrashReportClient>& bound_client() {
  static std::weak_ptr<CrashReportClient> w;
  return w;
}

const std::string& release_text() {
  static const std::string release = std::string(app::kPackageName) + "@" + std::string(app::kVersion);
  return release;
}

}  // namespace

// A missing path, a failed load and an absent setting all read as 0; a stored false gives 1 and
// true gives 2.
int read_telemetry_consent() {
  auto path = dravik_qes_core::app_dirs::config_path();
  if (!path) return 0;
  auto config = dravik_qes_core::app_dirs::config_load(*path);
  if (!config || !config->telemetry_consent) return 0;
  return *config->telemetry_consent ? 2 : 1;
}

CrashClientOptions default_crash_client_options() {
  CrashClientOptions options;
  options.dsn = std::string(app::kCrashReportDsn);
  options.release = release_text();
  options.server_name = std::string(app::kPackageName);
  options.before_send = scrub_crash_event;
  return options;
}

std::shared_ptr<CrashReportClient> init_telemetry(int consent) {
  if (consent != 2) return nullptr;
  return init_telemetry(consent, default_crash_client_options());
}

// The client is built before the lock is taken, so its start does not hold up reporters. A second
// call rebinds; the earlier client runs on as long as someone holds it.
std::shared_ptr<CrashReportClient> init_telemetry(int consent, const CrashClientOptions& options) {
  if (consent != 2) return nullptr;
  auto client = std::make_shared<CrashReportClient>(options);
  {
    std::lock_guard lock(bound_mutex());
    bound_client() = client;
  }
  dravik_qes_core::logging::info(kLogTarget, "crash reporting consent given; crash-report client initialised");
  return client;
}

std::shared_ptr<CrashReportClient> bound_crash_client() {
  // Reading a weak_ptr while another thread assigns it is a data race, hence the lock even for
  // this look-up.
  std::lock_guard lock(bound_mutex());
  return bound_client().lock();
}

void report_telemetry_event(std::string_view category, std::string_view message) {
  // This handle keeps the client alive during the capture, even if its owner lets go meanwhile.
  auto client = bound_crash_client();
  if (!client) return;
  std::string text(category);
  text += ": ";
  // Scrubbed here as well as in the default hook, so the message is covered with other client
  // options too. The category is added as given.
  text += scrub_telemetry_text(message);
  client->capture_message(text, CrashLevel::Error);
}

}  // namespace dravik_zozo_derez::telemetry
