// The test programs' entry. The core starts its own program for its child modes (module probe, certificate
// list, token flags, PC/SC status, verification); started as a test program, such a run plays that child as
// the desktop program would, instead of running the whole test suite again inside the child until it is
// killed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) {
  namespace app = dravik_zozo_derez::app;
  const std::vector<std::string> args(argv, argv + argc);
  const app::EnvReader env = app::process_env();
  const app::EntrySelection selection = app::select_entry_mode(args, env);
  if (selection.mode != app::EntryMode::Windowed) return app::run_child_mode(selection, env);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
