// The program every verification child run starts: the document and folder verifications, their online
// re-runs and the bulk scan. The desktop program itself, unless a test names another one.
#pragma once

#include "child/child_program_locator.h"

namespace dravik_zozo_derez::commands::verify {

dravik_qes_core::child::ProgramLocator verify_child_program();
void set_verify_child_program(dravik_qes_core::child::ProgramLocator program);

}  // namespace dravik_zozo_derez::commands::verify
