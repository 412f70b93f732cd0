// Ending the program from every way out: Dosya ▸ Çıkış (exit_app) and the main window's close button.
#pragma once

#include <string>
#include <string_view>

#include "services/app_handle.h"

namespace dravik_zozo_derez::app {

// What the main page hears when the user presses the main window's close button: the page asks what it must
// ask first (drawn, unsigned fields; a bulk run that works) and then calls exit_app.
inline constexpr std::string_view kMainCloseRequestedEvent = "main-close-requested";

// Ends the program. A bulk run that works is stopped as "Durdur" stops it (no new file is started), and the
// event loop ends only once the run has given its flag back, that is after its report is written.
void quit_after_bulk_run(AppHandle& app);

// The close button of the window `label`. True: the window stays, and the main page (when it listens) or
// quit_after_bulk_run ends the program; false: the window may close at once.
bool close_requested(AppHandle& app, const std::string& label);

}  // namespace dravik_zozo_derez::app
