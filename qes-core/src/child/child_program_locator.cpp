// ProgramLocator: where a parent finds the program it starts as a PKCS#11 child.
#include "child/child_program_locator.h"

#include "child/child_paths.h"

namespace dravik_qes_core::child {

ProgramLocator own_exe_locator() {
  return [] { return own_exe_for_child(); };
}

ProgramLocator sealrunner_locator() {
  return [] { return sealrunner_path(); };
}

ProgramLocator fixed_program(std::string path) {
  return [path = std::move(path)]() -> std::expected<std::string, ChildProgramError> { return path; };
}

}  // namespace dravik_qes_core::child
