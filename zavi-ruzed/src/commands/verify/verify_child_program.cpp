/*
 * Keeps one process-wide choice of child program behind a mutex. While the stored locator is empty
 * the getter answers with the own-executable locator, so setting an empty one brings that default
 * back.
 */
#include "commands/verify/verify_child_program.h"

#include <mutex>
#include <utility>

namespace dravik_zozo_derez::commands::verify {
namespace {

struct Slot {
  std::mutex mutex;
  dravik_qes_core::child::ProgramLocator program;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

dravik_qes_core::child::ProgramLocator verify_child_program() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.program) return dravik_qes_core::child::own_exe_locator();
  return s.program;
}

void set_verify_child_program(dravik_qes_core::child::ProgramLocator program) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.program = std::move(program);
}

}  // namespace dravik_zozo_derez::commands::verify
