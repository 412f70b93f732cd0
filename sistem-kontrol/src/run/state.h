// The shared state of the system check: the one-run-at-a-time flag and the
// last completed run of this process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/check_run.h"
#include "remedy/places.h"

namespace dravik_sistem_kontrol::run {

using engine::CheckRun;

struct SystemCheckState {
  // The places that rows and the report name; the desktop program sets them
  // from its build settings when it creates the state.
  remedy::ProductPlaces places;
  // The number of the last run or re-run that passed the guard; the first run is 1.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> running{false};
  // Whether the window was opened for the first use; the window commands set and read it.
  std::atomic<bool> first_run{false};
  std::mutex mutex;
  // The last completed run; none before the first one. Replaced whole, never
  // changed in place, so a copy of the pointer is a copy of the run.
  std::shared_ptr<const CheckRun> last_run;
};

// A copy of the last completed run, or none. The lock is held only while copying.
std::shared_ptr<const CheckRun> last_run_snapshot(SystemCheckState& state);

// The plain-text report of the last completed run, already redacted, or none
// when no run has completed in this process.
std::optional<std::string> last_run_report_text(SystemCheckState& state);

}  // namespace dravik_sistem_kontrol::run
