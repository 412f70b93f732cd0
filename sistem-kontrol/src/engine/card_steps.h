// The three card-software steps: `driver_installed` (is a module installed), `driver_arch` (can one
// run beside this program on this computer) and `driver_loads` (does one load and answer in its
// listing child).
#pragma once

#include <optional>
#include <vector>

#include "engine/outcome.h"
#include "engine/run_checks.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

StepOutcome driver_installed_step(bool legacy_32bit, const std::vector<real::DiscoveredModule>& modules);

StepOutcome driver_arch_step(const std::vector<real::DiscoveredModule>& modules, const real::HostEnv& host,
                             std::optional<std::uint32_t> macos_major);

StepOutcome driver_loads_step(const std::vector<real::ModuleDiagnosis>& diagnoses);

// The outcome word of one diagnosed module in the `driver_loads` raw text.
std::string driver_loads_word(const real::ModuleDiagnosis& diagnosis);

StepOutcome driver_installed_body(StepContext& ctx);
StepOutcome driver_arch_body(StepContext& ctx);
StepOutcome driver_loads_body(StepContext& ctx);

}  // namespace dravik_sistem_kontrol::engine
