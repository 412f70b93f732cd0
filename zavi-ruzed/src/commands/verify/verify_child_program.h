// The program the verify commands start as their verification child: the desktop program itself, unless a
// test names another one.
#pragma once

#include "child/child_program_locator.h"

namespace dravik_zozo_derez::commands::verify {

dravik_qes_core::child::ProgramLocator verify_child_program();
void set_verify_child_program(dravik_qes_core::child::ProgramLocator program);

}  // namespace dravik_zozo_derez::commands::verify
