// The application handle that command bodies receive: the window shell, the
// shared state, the event hub, the context and the runtime.
#pragma once

#include "ipc/events.h"
#include "ipc/host.h"
#include "runtime/runtime.h"
#include "services/context.h"
#include "services/managed_state.h"

namespace dravik_zozo_derez::app {

struct AppHandle {
  ipc::Host& host;
  StateRegistry& state;
  ipc::EventHub& events;
  const AppContext& context;
  runtime::Runtime& runtime;
};

}  // namespace dravik_zozo_derez::app
