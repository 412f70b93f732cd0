// ProgramLocator: where a parent finds the program it starts as a PKCS#11 child.
#include "worker/child_program_locator.h"

#include "worker/child_paths.h"

namespace dravik_qes_core::worker {

ProgramLocator own_exe_locator() {
  return [] { return own_exe_for_child(); };
}

ProgramLocator sealrunner_locator() {
  return [] { return sealrunner_path(); };
}

ProgramLocator fixed_program(std::string path) {
  return [path = std::move(path)]() -> std::expected<std::string, TokenWorkerError> { return path; };
}

}  // namespace dravik_qes_core::worker
