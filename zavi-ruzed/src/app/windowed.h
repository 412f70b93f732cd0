// The windowed application: everything after the child-mode branch of the entry.
#pragma once

namespace dravik_zozo_derez::app {

// Builds the application context, starts logging, the fatal-error hook and the
// window shell, and runs the event loop. Returns the process exit code.
int windowed_main(int argc, char** argv);

}  // namespace dravik_zozo_derez::app
