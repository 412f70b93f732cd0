// Test-only hold on the system-check runs of the loopback bridge: while a test holds the gate, a run's first
// card-software step waits inside the run (its "already running" mark taken), so that a second run can be asked
// for while the first one is surely under way. Everything else is the real environment.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "commands/system_check_run.h"
#include "services/app_handle.h"

namespace dravik_test_bridge {

class CheckGate {
 public:
  void hold(bool on);
  // Returns once the gate is open.
  void pass();
  // How many runs wait at the gate now.
  int waiting();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
  int waiting_ = 0;
};

// The real environment's factory with the card-software listing behind `gate`.
dravik_zozo_derez::commands::CheckEnvFactory gated_check_env_factory(dravik_zozo_derez::app::AppHandle& app,
                                                                    std::shared_ptr<CheckGate> gate);

}  // namespace dravik_test_bridge
