// child_env: the variables every child of the desktop program is started without.
#pragma once

#include "platform/process.h"

namespace dravik_qes_core::child {

// Removes DRAVIK_MODULE_TRIAL_TOKEN, DRAVIK_VERIFY_CHILD, LD_PRELOAD,
// DYLD_INSERT_LIBRARIES, DYLD_LIBRARY_PATH and every inherited variable whose
// name begins with "DYLD_" from the command's environment. Variables the
// caller sets afterwards stay.
void child_env(dravik_platform::ChildCommand& command);

}  // namespace dravik_qes_core::child
