/*
 * Opens the system-check window, tells the main window when it is destroyed and answers the
 * commands its page sends. Opening is a step for the event loop, with a blocking wrapper that
 * posts the step and waits for its result. The step stores first_run in the shared state before it
 * builds the window, and system_check_init reads it back for the page. Each page command first
 * checks which window is calling and returns the guard's error unchanged.
 */
#include "commands/system_check.h"

#include <algorithm>
#include <future>
#include <memory>

#include "commands/system_check_run.h"
#include "remedy/eshs_catalogue.h"
#include "remedy/init_view.h"
#include "remedy/row_json.h"
#include "remedy/row_view.h"
#include "services/command_guard.h"

namespace dravik_zozo_derez::commands {
namespace sk = dravik_sistem_kontrol;

namespace {

constexpr double kWidth = 720;
constexpr double kMaxHeight = 780;
constexpr double kMinHeight = 420;
constexpr int kMinWidth = 480;

}  // namespace

double system_check_window_height(std::optional<ipc::MonitorWorkArea> monitor) {
  // Written as a negated comparison so that a NaN scale also ends here; scale <= 0 would let it
  // through.
  if (!monitor || !(monitor->scale > 0)) return kMaxHeight;
  // A work area 1600 pixels high at scale 2 gives 800 - 60 = 740; 2160 at scale 1 gives 2100 and
  // is cut to 780; 900 at scale 2 gives 390 and is raised to 420.
  double h = monitor->height_px / monitor->scale - 60;
  if (h > kMaxHeight) h = kMaxHeight;
  if (h < kMinHeight) h = kMinHeight;
  return h;
}

std::expected<void, std::string> open_system_check_window_step(app::AppHandle& app, sk::run::SystemCheckState& state,
                                                               bool first_run) {
  ipc::Host& host = app.host;
  if (host.has_window(kSystemCheckWindow)) {
    host.bring_forward(kSystemCheckWindow);
    return {};
  }
  // Must come before the window is built, since the new page may ask for its opening view as soon
  // as it loads.
  state.first_run.store(first_run, std::memory_order_seq_cst);
  ipc::WindowBuild spec;
  spec.label = kSystemCheckWindow;
  spec.page = kSystemCheckPage;
  spec.title = kSystemCheckTitle;
  spec.width = kWidth;
  spec.height = system_check_window_height(host.primary_monitor());
  spec.min_width = kMinWidth;
  spec.min_height = static_cast<int>(kMinHeight);
  spec.resizable = true;
  spec.centered = true;
  spec.focused = true;
  // The shell's own reason is not shown: the page gets one plain text.
  if (!host.build_window(spec)) return std::unexpected(std::string(kWindowOpenFailedText));
  // The handler owns its copy of the handle; a failed registration only loses the notice.
  host.on_window_destroyed(kSystemCheckWindow, [handle = app]() mutable { syscheck_closed_notify(handle); });
  return {};
}

std::expected<void, std::string> open_system_check_window_blocking(app::AppHandle& app, sk::run::SystemCheckState& state,
                                                                   bool first_run) {
  // A promise cannot be copied; sharing it makes the posted closure copyable and keeps the promise
  // alive until the step has run.
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  std::future<std::expected<void, std::string>> result = done->get_future();
  // app and state are captured by reference, which holds because this function does not return
  // before the step has finished.
  app.host.post([&app, &state, first_run, done] {
    try {
      done->set_value(open_system_check_window_step(app, state, first_run));
    } catch (...) {
      // Hands the exception to the waiting thread, where result.get() throws it again, instead of
      // letting it escape into the event loop.
      done->set_exception(std::current_exception());
    }
  });
  // Called on the event-loop thread this would wait for a step that only the same thread can run,
  // and so never end.
  return result.get();
}

void syscheck_closed_notify(app::AppHandle& app) {
  app.events.emit_to(app.host, "main", "system-check-closed", ipc::Value(nullptr));
}

void syscheck_result_forward(app::AppHandle& app, std::uint64_t generation, const sk::engine::StepOutcome& row,
                             const sk::remedy::ProductPlaces& places) {
  app.events.emit_to(app.host, kSystemCheckWindow, "system-check-result",
                     sk::remedy::check_result_json(generation, sk::remedy::check_row_view(row, places)));
}

std::expected<ipc::Value, std::string> system_check_init(std::string_view caller, sk::run::SystemCheckState& state) {
  if (auto ok = require_window(caller, kSystemCheckWindow); !ok) return std::unexpected(ok.error());
  // The flag is read and not cleared, so a reloaded page gets the same answer.
  return sk::remedy::system_check_init_view(state.first_run.load(), state.places);
}

std::expected<ipc::Value, std::string> system_check_report_text(std::string_view caller,
                                                                sk::run::SystemCheckState& state) {
  if (auto ok = require_window(caller, kSystemCheckWindow); !ok) return std::unexpected(ok.error());
  // There is no text until a run has left a report; the page is then asked to run the check first.
  auto text = sk::run::last_run_report_text(state);
  if (!text) return std::unexpected(std::string(kRunFirstText));
  return ipc::Value(std::move(*text));
}

std::expected<ipc::Value, std::string> system_check_eshs_options(std::string_view caller,
                                                                 const sk::remedy::ProductPlaces& places) {
  if (auto ok = require_window(caller, kSystemCheckWindow); !ok) return std::unexpected(ok.error());
  return sk::remedy::eshs_options_json(sk::remedy::eshs_options(places));
}

std::expected<ipc::Value, std::string> system_check_close(std::string_view caller, ipc::Host& host) {
  if (auto ok = require_window(caller, kSystemCheckWindow); !ok) return std::unexpected(ok.error());
  // The shell destroys the window on the event loop; the close notice follows from that.
  host.close_window(std::string(caller));
  return ipc::Value(nullptr);
}

}  // namespace dravik_zozo_derez::commands
