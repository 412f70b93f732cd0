// The settings of one child run from the state of an online run: the child is told the run's time and
// remaining budget, and its fetch requests go through the relay with that state.
#pragma once

#include <memory>

#include "child/child_program_locator.h"
#include "verify_child/child_run.h"
#include "verify_child/relay.h"

namespace dravik_zozo_derez::commands {

// Without a context: an offline run whose fetch requests are refused. The context is shared, not copied,
// so the runs of one folder share its budget, CRL cache and cancel token.
verify_child::ChildRunSettings child_settings_for(const std::shared_ptr<verify_child::RelayContext>& context,
                                                  dravik_qes_core::child::ProgramLocator program);

}  // namespace dravik_zozo_derez::commands
