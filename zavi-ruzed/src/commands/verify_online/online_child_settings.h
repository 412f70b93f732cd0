// The child-run settings of one online run: the child is told the run's time and budget, and its fetch
// requests go through the relay with the run's context. Without a context the run is offline.
#pragma once

#include <memory>

#include "verify_child/child_run.h"
#include "verify_child/relay.h"

namespace dravik_zozo_derez::commands {

// The verify commands' child program, online settings from `context` (its budget counts from its start),
// and the relay bound to it; a null context gives an offline run.
verify_child::ChildRunSettings online_child_settings(const std::shared_ptr<verify_child::RelayContext>& context);

}  // namespace dravik_zozo_derez::commands
