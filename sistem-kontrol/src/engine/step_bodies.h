// The engine's table of the eleven real step bodies and the timestamp refresh.
#pragma once

#include "engine/run_checks.h"

namespace dravik_sistem_kontrol::engine {

const StepBodies& real_step_bodies();

}  // namespace dravik_sistem_kontrol::engine
