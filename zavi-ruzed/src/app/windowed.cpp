#include "app/windowed.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "services/app_handle.h"
#include "services/app_ready.h"
#include "services/app_version.h"
#include "services/assets.h"
#include "services/context.h"
#include "app/fatal_hook.h"
#include "app/gtk_host.h"
#include "app/library_log.h"
#include "services/managed_state.h"
#include "app/page_choosers.h"
#include "platform/os_words.h"
#include "services/product_places.h"
#include "dispatch/quit_request.h"
#include "services/test_endpoints.h"
#include "services/command_table.h"
#include "app/startup_args.h"
#include "commands/startup_files.h"
#include "commands/temp_cert_files.h"
#include "app/permissions.h"
#include "commands/verify/eyp_sessions.h"
#include "audit/legacy_scrub.h"
#include "auth/client/http_auth_client.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "commands/bulk.h"
#include "worker/token_worker.h"
#include "bulk/list_registry.h"
#include "services/command_guard.h"
#include "dispatch/register.h"
#include "ipc/bridge.h"
#include "ipc/page_script.h"
#include "ipc/z85.h"
#include "mobil/control.h"
#include "logging/log.h"
#include "manual/pending_pick.h"
#include "platform/secure_random.h"
#include "platform/shell/web_shell.h"
#include "run/state.h"
#include "runtime/runtime.h"
#include "telemetry/telemetry.h"

extern char** environ;

namespace dravik_zozo_derez::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextThread {
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* out = static_cast<ContextThread*>(arg);
  try {
    out->context = build_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dravik-zavi-ruzed: %s\n", e.what());
    out->failed = true;
  } catch (...) {
    out->failed = true;
  }
  return nullptr;
}

// Step 1: the context is built on a thread with an 8 MiB stack, joined at once.
AppContext build_context_on_thread() {
  ContextThread result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (result.failed || !result.context) {
    std::fputs("dravik-zavi-ruzed: the generated application context failed during creation\n", stderr);
    std::exit(101);
  }
  return std::move(*result.context);
}

// The run's command key: 16 random bytes as 20 Z85 characters.
std::string make_command_key() {
  std::uint8_t bytes[16];
  if (!dravik_platform::secure_random(bytes)) fatal_error("failed to read the system's random source");
  auto key = ipc::z85_encode(bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return *key;
}

// Step 8: the product server's account client, handed to the session
// manager. Nothing is read from the keyring here: a saved sign-in is restored
// only when the page asks for it.
std::shared_ptr<auth::SessionManager> make_session_manager(const AppContext& context) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal_error("failed to build auth HTTP client");
  runtime::Runtime& rt = runtime::Runtime::global();
  auto client = auth::client::HttpAuthClient::create(
      rt, auth::client::ServerEndpoint{context.server_origin, context.server_ca_file});
  if (!client) fatal_error("failed to build auth HTTP client");
  return std::make_shared<auth::SessionManager>(rt.executor(), std::move(*client),
                                                std::make_shared<auth::KeyringStore>());
}

void restart_self(char** argv) {
  // The same executable with the same arguments; this process then ends.
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    dravik_qes_core::logging::error("dravik_zozo_derez", "restart failed: the program could not be started again");
  }
}

// The runtime's pool is never torn down, so its jobs may still run when the window closes (a card listing, a
// system check). The process therefore ends without the destructors of static objects and the libraries' exit
// handlers (OpenSSL's among them), which would free tables under such a job. The standard streams are flushed
// first; the log writes through its own descriptors.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check a sanitizer build runs at exit comes here instead.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

}  // namespace

int windowed_main(int argc, char** argv) {
  // 1-2: context and the version cells.
  AppContext context = build_context_on_thread();
  set_app_version(std::string(context.version));

  // 3-4: logging (with the window toolkit's messages), then the fatal-error hook.
  dravik_qes_core::logging::init_logging();
  route_library_log();
  install_crash_report_hook();
  runtime::Runtime::set_panic_hook([](std::string_view message) { fatal_error_on_worker(message); });
  runtime::Runtime::set_fatal_handler([](std::string_view message) { fatal_error(message); });

  // 5-6: old role text, then the start-up line.
  dravik_qes_core::audit::legacy_role_scrub();
  dravik_qes_core::logging::info("dravik_zozo_derez", "Dravik Vozavavu {} ({}/{}) başlıyor, sunucu: {}",
                                 app_version_or_unknown(), dravik_platform::kOsWord, dravik_platform::kArchWord,
                                 context.server_origin);

  // 7: crash reporting with consent.
  auto telemetry_state = std::make_shared<telemetry::TelemetryState>();
  telemetry_state->client = telemetry::init_telemetry(telemetry::read_telemetry_consent());

  // 8: the product server's client and the session manager over it.
  auto session = make_session_manager(context);

  // 9: old certificate files of the viewer go on a thread of their own while
  // the windows come up; the folder is the private one the viewer writes to.
  std::thread([] {
    if (auto folder = commands::private_temp_folder()) commands::sweep_temp_cert_files(*folder);
  }).detach();

  // 10: the window shell.
  const std::string key = make_command_key();
  const PageTable& pages = *context.pages;
  dravik_platform::ShellConfig config;
  config.serve = [&pages, &context](std::string_view path) {
    PageResponse r = serve_page(pages, context.csp, path);
    return dravik_platform::SchemeResponse{r.status, std::move(r.content_type), std::move(r.headers),
                                           std::move(r.body)};
  };
  config.init_script = ipc::page_script(key, ipc::kWebkitSendJs);
#ifdef DRAVIK_TEST_ENDPOINTS
  auto tour = test_page_script_from(std::getenv("DRAVIK_TEST_PAGE_SCRIPT"));
  if (!tour) fatal_error(tour.error());
  config.init_script += *tour;
#endif
  config.icon_rgba.assign(context.icon_rgba.begin(), context.icon_rgba.end());
  // Pages save their own files (a bulk report, for example) as downloads; only the main page may.
  config.download_window = std::string(kMainLabel);
  // The one download of the pages is a bulk run's report, which is saved beside the run's signed files.
  auto reveal_targets = std::make_shared<bulk::RevealTargets>();
  config.download_start_folder = [reveal_targets] { return reveal_targets->output_folder(); };
  config.page_file_chooser = page_file_chooser;
  config.on_download_refused = [](const std::string& window, const std::string&) {
    dravik_qes_core::logging::warn("dravik_zozo_derez", "shell: download from window {} refused", window.empty() ? "-" : window);
  };
  config.on_page_process_ended = [](const std::string& window, const std::string& why, bool reloading) {
    dravik_qes_core::logging::error("dravik_zozo_derez", "shell: the page process of window {} {}; {}", window, why,
                                    reloading ? "loading the page again" : "not loading the page again, it ended too often");
  };

  // The bridge needs the host, which needs the shell: messages wait for it.
  ipc::Bridge* bridge_ptr = nullptr;
  ipc::EventHub events;
  config.on_message = [&bridge_ptr](const std::string& window, const std::string& webview, bool own,
                                    std::string& text) {
    if (bridge_ptr) bridge_ptr->on_message(window, webview, own, text);
  };
  // The host is built after the shell: a window closed before then has no handler to run.
  GtkHost* host_ptr = nullptr;
  config.on_window_closed = [&events, &host_ptr](const std::string& label) {
    events.forget(label);
    if (host_ptr) host_ptr->window_destroyed(label);
  };
  // The close button of the main window asks the page first (drawn fields, a bulk run); the handle exists once
  // the commands do.
  AppHandle* app_ptr = nullptr;
  config.on_close_request = [&app_ptr](const std::string& label) { return app_ptr && close_requested(*app_ptr, label); };

  // The toolkit would read options such as --gtk-module from the arguments: they are start-up files only, so
  // it sees the program's name alone.
  const std::vector<std::string> args(argv, argv + argc);
  static char fallback_name[] = "dravik-zavi-ruzed";
  char* toolkit_args[] = {argc > 0 ? argv[0] : fallback_name, nullptr};
  int toolkit_argc = 1;
  char** toolkit_argv = toolkit_args;
  auto shell = dravik_platform::WebShell::create(std::move(config), &toolkit_argc, &toolkit_argv);
  if (!shell) fatal_error("error while running Dravik Vozavavu: " + shell.error());
  GtkHost host(**shell);
  host_ptr = &host;

  StateRegistry state;
  auto ready_flag = std::make_shared<AppReadyFlag>();
  state.manage("AppReadyFlag", ready_flag);
  state.manage("SessionManager", session);
  state.manage("TokenWorker", std::make_shared<dravik_qes_core::worker::TokenWorker>());
  state.manage("MobilSignControl", std::make_shared<mobil::MobilSignControl>());
  state.manage("BulkCancel", std::make_shared<commands::BulkCancel>());
  state.manage("BulkRunning", std::make_shared<commands::BulkRunning>());
  state.manage("BulkListRegistry", std::make_shared<bulk::BulkListRegistry>());
  state.manage("RevealTargets", reveal_targets);
  state.manage("TelemetryState", telemetry_state);
  auto system_check = std::make_shared<dravik_sistem_kontrol::run::SystemCheckState>();
  system_check->places = product_places();
  state.manage("SystemCheckState", system_check);
  state.manage("EypSessions", std::make_shared<commands::EypSessions>());
  state.manage("PendingManualPick", std::make_shared<dravik_sistem_kontrol::manual::PendingManualPick>());
  state.manage("StartupFiles", std::make_shared<commands::StartupFiles>(startup_file_args(args)));

  runtime::Runtime& rt = runtime::Runtime::global();
  AppHandle app{host, state, events, context, rt};
  app_ptr = &app;
  dispatch::Dispatcher dispatcher(app);
  dispatch::register_all_commands(dispatcher);

  ipc::Bridge bridge(host, key, events, acl_allows, [&dispatcher](ipc::Call call) {
    return command_guard(std::move(call), [&dispatcher](ipc::Call c) { return dispatcher.invoke_handler(std::move(c)); });
  });
  bridge_ptr = &bridge;

  // 11: the windows of the context, the setup callback, the event loop.
  for (const WindowDef& w : context.windows) {
    dravik_platform::WindowSpec spec;
    spec.label = std::string(w.label);
    spec.path = std::string(w.page);
    spec.title = std::string(w.title);
    spec.width = w.width;
    spec.height = w.height;
    spec.min_size = w.min_size;
    spec.centered = w.centered;
    spec.visible = w.visible;
    spec.maximized = w.maximized;
    spec.resizable = w.resizable;
    spec.decorations = w.decorations;
    spec.always_on_top = w.always_on_top;
    (*shell)->create_window(spec);
  }
  spawn_app_ready_watchdog(ready_flag, host);
  int code = (*shell)->run();
  bridge_ptr = nullptr;
  host_ptr = nullptr;
  app_ptr = nullptr;
  if (host.restart_requested()) restart_self(argv);
  end_process(code);
}

}  // namespace dravik_zozo_derez::app
