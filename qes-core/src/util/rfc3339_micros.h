// RFC 3339 date-times of any four-digit year. The nanosecond reader of clock.h refuses instants outside
// the years 1677 to 2262 (all that 64-bit nanoseconds since 1970 hold); certificate dates such as the
// "no expiry" 9999-12-31T23:59:59Z need this wider one.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace dravik_qes_core::util {

// The same rules as parse_rfc3339, in microseconds (the fraction cut after six digits).
std::optional<std::chrono::sys_time<std::chrono::microseconds>> parse_rfc3339_micros(std::string_view text);

}  // namespace dravik_qes_core::util
