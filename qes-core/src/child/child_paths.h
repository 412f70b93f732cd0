// Where the child programs are: sealrunner beside the running program, and the running program itself.
#pragma once

#include <expected>
#include <string>

#include "child/child_error.h"

namespace dravik_qes_core::child {

// "sealrunner" in the folder of the running program (its canonical path).
// Does not check that the file exists.
std::expected<std::string, ChildProgramError> sealrunner_path();

// The canonical path of the running program, for its PKCS#11 child modes.
std::expected<std::string, ChildProgramError> own_exe_for_child();

}  // namespace dravik_qes_core::child
