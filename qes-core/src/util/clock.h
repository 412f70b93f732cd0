// Wall-clock helpers: Unix seconds, RFC 3339 text and today's UTC date.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::util {

// Whole seconds since 1970-01-01T00:00:00Z; 0 when the clock reads before 1970.
std::uint64_t unix_now();

// Nanoseconds since 1970 (0 before 1970); used for unique temporary names.
std::uint64_t unix_nanos_now();

// RFC 3339 UTC text: seconds, then "." and the fraction with trailing zeros
// removed only when the fraction is not zero, then "Z". Falls back to
// "1970-01-01T00:00:00Z" for a year outside 0..9999.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

// RFC 3339 with whole seconds, as settings and some records keep them.
std::string rfc3339_seconds(std::chrono::system_clock::time_point t);

// Parses RFC 3339 date-time text (any offset, optional fraction).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

// First ten characters of rfc3339_now(): YYYY-MM-DD in UTC.
std::string utc_date_today();

// Days since 1970-01-01 of a proleptic Gregorian date, and back; pure arithmetic, no time zone.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, int& y, int& m, int& d);

// UTC time to the microsecond, as log lines carry it: YYYY-MM-DDTHH:MM:SS.ffffffZ.
std::string utc_micros(std::chrono::system_clock::time_point t);

}  // namespace dravik_qes_core::util
