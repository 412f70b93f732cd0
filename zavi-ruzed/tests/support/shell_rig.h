// The whole command road without a display: bridge, permission table, guard,
// dispatcher and runtime over a FakeHost.
#pragma once

#include <memory>
#include <string>

#include "dispatch/invoke_handler.h"
#include "ipc/bridge.h"
#include "ipc/events.h"
#include "runtime/runtime.h"
#include "services/app_handle.h"
#include "services/app_ready.h"
#include "services/context.h"
#include "services/managed_state.h"
#include "support/fake_host.h"

namespace dravik_test {

inline constexpr const char* kRigKey = "rig-key-0123456789ab";

struct ShellRig {
  ShellRig();
  ~ShellRig();

  // Sends one call as a page of `window` (web view `webview`, same when empty)
  // would, and returns its id.
  std::uint64_t send(const std::string& window, const std::string& command, const std::string& args = "{}",
                     const std::string& webview = "", bool own_origin = true, const std::string& key = kRigKey);

  FakeHost host;
  dravik_zozo_derez::runtime::Runtime runtime{2};
  dravik_zozo_derez::app::StateRegistry state;
  std::shared_ptr<dravik_zozo_derez::app::AppReadyFlag> ready = std::make_shared<dravik_zozo_derez::app::AppReadyFlag>();
  dravik_zozo_derez::ipc::EventHub events;
  dravik_zozo_derez::app::AppContext context;
  std::unique_ptr<dravik_zozo_derez::app::AppHandle> app;
  std::unique_ptr<dravik_zozo_derez::dispatch::Dispatcher> dispatcher;
  std::unique_ptr<dravik_zozo_derez::ipc::Bridge> bridge;
  std::uint64_t next_id = 1;
};

}  // namespace dravik_test
