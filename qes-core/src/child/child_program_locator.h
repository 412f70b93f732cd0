// ProgramLocator: where a parent finds the program it starts as a PKCS#11 child.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "child/child_error.h"

namespace dravik_qes_core::child {

// Answers the program path, or the failure of looking it up. The desktop
// program's own executable (own_exe_for_child) for its child modes and
// sealrunner_path for the signing child; tests name other programs.
using ProgramLocator = std::function<std::expected<std::string, ChildProgramError>()>;

// own_exe_for_child.
ProgramLocator own_exe_locator();

// sealrunner_path.
ProgramLocator sealrunner_locator();

// A fixed path.
ProgramLocator fixed_program(std::string path);

}  // namespace dravik_qes_core::child
