// Entry of the desktop program: a child mode, or the windowed application.
#include <csignal>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/windowed.h"

int main(int argc, char** argv) {
  // A closed pipe to a child or from a parent is an error value, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  namespace app = dravik_zozo_derez::app;
  const std::vector<std::string> args(argv, argv + argc);
  const app::EnvReader env = app::process_env();
  const app::EntrySelection selection = app::select_entry_mode(args, env);
  if (selection.mode != app::EntryMode::Windowed) return app::run_child_mode(selection, env);
  return app::windowed_main(argc, argv);
}
