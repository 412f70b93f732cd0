/*
 * Converts instants to date-times at a fixed +03:00 and writes them as text. The current time runs
 * from the clock through to_tr_offset to tr_text. The replaceable clock is shared by the whole
 * process and guarded by one mutex.
 */
#include "templates/tr_time.h"

#include <mutex>

#include <cstdio>

namespace dravik_qes_core::templates {
namespace chr = std::chrono;
namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}
std::function<Instant()>& clock_fn() {
  static std::function<Instant()> f;
  return f;
}

}  // namespace

std::optional<TrDateTime> to_tr_offset(Instant instant) {
  auto local = instant + chr::minutes(kTrOffsetMinutes);
  // Flooring after the shift puts 22:30 UTC on 31 December at 01:30 on 1 January, and keeps `rest`
  // non-negative before 1970.
  auto days = chr::floor<chr::days>(local);
  chr::year_month_day ymd{days};
  int y = static_cast<int>(ymd.year());
  if (y < -9999 || y > 9999) return std::nullopt;
  auto rest = local - days;
  auto h = chr::duration_cast<chr::hours>(rest);
  auto m = chr::duration_cast<chr::minutes>(rest - h);
  auto s = chr::duration_cast<chr::seconds>(rest - h - m);
  TrDateTime t;
  t.instant = instant;
  t.year = y;
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<unsigned>(h.count());
  t.minute = static_cast<unsigned>(m.count());
  t.second = static_cast<unsigned>(s.count());
  t.nanos = static_cast<std::uint32_t>(chr::duration_cast<chr::nanoseconds>(rest - h - m - s).count());
  return t;
}

TrDateTime now_tr() {
  std::function<Instant()> f;
  {
    // The clock is copied under the lock and called outside it, so a clock that itself calls
    // set_tr_clock cannot deadlock.
    std::lock_guard lock(clock_mutex());
    f = clock_fn();
  }
  Instant now = f ? f() : chr::floor<Ticks>(chr::system_clock::now());
  if (auto t = to_tr_offset(now)) return *t;
  // Out-of-range years fall back to the Unix epoch, which is 03:00 local time.
  TrDateTime epoch;
  epoch.hour = 3;
  return epoch;
}

std::string tr_text(const TrDateTime& t) {
  if (t.year < 0 || t.year > 9999) return "";
  char base[40];
  std::snprintf(base, sizeof base, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string text = base;
  // The fraction as util::rfc3339 writes it: only when not zero, without trailing zeros.
  if (t.nanos != 0) {
    // Padding to nine digits keeps the place value: 5000 gives "000005000", then ".000005".
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09u", t.nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + "+03:00";
}

std::string now_tr_text() { return tr_text(now_tr()); }

void set_tr_clock(std::function<Instant()> clock) {
  std::lock_guard lock(clock_mutex());
  clock_fn() = std::move(clock);
}

}  // namespace dravik_qes_core::templates
