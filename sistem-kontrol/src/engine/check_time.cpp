// Formatting the check time.
#include "engine/check_time.h"

#include <cstdio>

namespace dravik_sistem_kontrol::engine {

std::string check_time_text_at(real::UtcTime utc) {
  using namespace std::chrono;
  // The offset goes on before the date is taken, so 22:30 UTC on 31 December becomes 01:30 on 1
  // January.
  const auto local = utc + hours(3);
  // `floor` rounds down even before 1970, which keeps the time of day from going negative.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // The format has room for exactly four year digits.
  if (!ymd.ok() || y < 0 || y > 9999) return {};
  const hh_mm_ss<nanoseconds> tod{local - day};
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", y,
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  if (n <= 0) return {};
  std::string out(buffer, static_cast<std::size_t>(n));
  const long long nanos = tod.subseconds().count();
  // Padding to nine digits keeps the leading zeros: 5000000 ns is "005000000" and ends up as
  // ".005".
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09lld", nanos);
    std::string f(fraction);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "+03:00";
  return out;
}

std::string check_time_text(const real::ClockEnv& clock) { return check_time_text_at(clock.now_utc()); }

// A negative duration counts as 0. Whole seconds and the rest are converted apart: 1.9996 s gives
// 1000 + 999 = 1999.
std::uint64_t elapsed_whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = elapsed - secs;
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(rest.count()) / 1'000'000;
}

}  // namespace dravik_sistem_kontrol::engine
