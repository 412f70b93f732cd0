// The time texts of the engine: the run's check time in +03:00 and the
// whole milliseconds a step took.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

// RFC 3339 in the fixed offset +03:00, a fraction only when the nanoseconds
// are not zero (without trailing zeros). Empty when the time cannot be written.
std::string check_time_text(const real::ClockEnv& clock);
std::string check_time_text_at(real::UtcTime utc);

// Whole milliseconds of a duration, truncated.
std::uint64_t elapsed_whole_ms(std::chrono::nanoseconds elapsed);

}  // namespace dravik_sistem_kontrol::engine
