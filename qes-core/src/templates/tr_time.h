// Turkish time at the fixed offset +03:00, as template records, bundles and links write it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dravik_qes_core::templates {

// 100-nanosecond ticks: the resolution of record times, and wide enough for
// every year from -9999 to 9999 (nanoseconds in 64 bits reach only 1678..2262).
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using Instant = std::chrono::sys_time<Ticks>;

inline constexpr int kTrOffsetMinutes = 180;

// A local date-time at +03:00 with 100-nanosecond resolution.
struct TrDateTime {
  Instant instant;  // the UTC instant
  int year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};

// The same instant at +03:00; none when its local year lies outside -9999..9999.
std::optional<TrDateTime> to_tr_offset(Instant instant);

// The clock's instant (cut to 100 ns) at +03:00, whatever the machine's zone.
TrDateTime now_tr();

// RFC 3339 text with "+03:00"; "" for a local year outside 0..9999.
std::string tr_text(const TrDateTime& t);
std::string now_tr_text();

// Test seam: replaces the clock of now_tr; an empty function restores the system's.
void set_tr_clock(std::function<Instant()> clock);

}  // namespace dravik_qes_core::templates
