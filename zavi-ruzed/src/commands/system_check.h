// The system-check commands around its window: opening it from the main window (or bringing it
// forward), the close notice to the main window, the per-step event of a run, and the window's
// own commands (opening view, text report, provider catalogue, closing).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/outcome.h"
#include "ipc/call.h"
#include "ipc/host.h"
#include "run/state.h"
#include "services/app_handle.h"

namespace dravik_zozo_derez::commands {

inline constexpr const char* kSystemCheckPage = "system-check.html";
inline constexpr const char* kSystemCheckTitle = "Sistem Kontrolü";
inline constexpr const char* kWindowOpenFailedText = "Sistem Kontrolü penceresi açılamadı.";
inline constexpr const char* kCheckJobFailedText = "Sistem kontrolü tamamlanamadı. Yeniden deneyin.";
inline constexpr const char* kRunFirstText = "Önce sistem kontrolünü çalıştırın.";

// The inner height in logical pixels for the primary monitor's work area: H / s − 60 kept within
// 420..780; 780 without a monitor or with a scale that is not positive.
double system_check_window_height(std::optional<ipc::MonitorWorkArea> monitor);

// The event-loop step of opening the window: an existing window is brought forward and
// `first_run` is left alone; otherwise `first_run` is stored, the window built at 720 by the height
// above and the close notice registered on it. Run it inside host.post().
std::expected<void, std::string> open_system_check_window_step(app::AppHandle& app,
                                                               dravik_sistem_kontrol::run::SystemCheckState& state,
                                                               bool first_run);

// Posts the step above to the event loop and waits for it; call on the blocking pool.
std::expected<void, std::string> open_system_check_window_blocking(app::AppHandle& app,
                                                                   dravik_sistem_kontrol::run::SystemCheckState& state,
                                                                   bool first_run);

// The handler of the window's destruction: "system-check-closed" with null to "main".
void syscheck_closed_notify(app::AppHandle& app);

// The per-step callback of a run: the step's row as "system-check-result" to the system-check
// window; a window that is gone drops it.
void syscheck_result_forward(app::AppHandle& app, std::uint64_t generation,
                             const dravik_sistem_kontrol::engine::StepOutcome& row,
                             const dravik_sistem_kontrol::remedy::ProductPlaces& places);

// The window's own commands; each checks its caller first.
std::expected<ipc::Value, std::string> system_check_init(std::string_view caller,
                                                         dravik_sistem_kontrol::run::SystemCheckState& state);
std::expected<ipc::Value, std::string> system_check_report_text(std::string_view caller,
                                                                dravik_sistem_kontrol::run::SystemCheckState& state);
std::expected<ipc::Value, std::string> system_check_eshs_options(std::string_view caller,
                                                                 const dravik_sistem_kontrol::remedy::ProductPlaces& places);
std::expected<ipc::Value, std::string> system_check_close(std::string_view caller, ipc::Host& host);

}  // namespace dravik_zozo_derez::commands
