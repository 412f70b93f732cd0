/*
 * Converts between clock readings, RFC 3339 text and calendar dates, all in UTC. Formatting goes
 * through split, which breaks a time point into calendar fields, and base_text, which prints them
 * down to the second; each formatter then adds its own ending. Parsing goes through
 * parse_rfc3339_parts, which checks the text and yields seconds and nanoseconds, and the two
 * public readers differ in the range and precision of the instant they build from it.
 */
#include "util/clock.h"

#include <cstdio>
#include <limits>

#include "util/rfc3339_micros.h"

namespace dravik_qes_core::util {
namespace chr = std::chrono;

std::uint64_t unix_now() {
  auto s = chr::duration_cast<chr::seconds>(chr::system_clock::now().time_since_epoch()).count();
  // Without the clamp a negative count would turn into a huge unsigned value.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_nanos_now() {
  auto ns =
      chr::duration_cast<chr::nanoseconds>(chr::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

namespace {

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;  // 0..999'999'999
};

std::optional<Parts> split(chr::system_clock::time_point t) {
  auto ns = chr::time_point_cast<chr::nanoseconds>(t);
  // Rounding down, not toward zero, keeps the rest non-negative before 1970: one second before the
  // epoch is day -1 at 23:59:59.
  auto days = chr::floor<chr::days>(ns);
  chr::year_month_day ymd{days};
  auto rest = ns - days;  // non-negative, below one day
  auto h = chr::duration_cast<chr::hours>(rest);
  auto m = chr::duration_cast<chr::minutes>(rest - h);
  auto s = chr::duration_cast<chr::seconds>(rest - h - m);
  auto frac = (rest - h - m - s).count();
  int y = static_cast<int>(ymd.year());
  // The text layout has room for exactly four year digits, so other years are refused and the
  // formatters fall back to the epoch.
  if (y < 0 || y > 9999) return std::nullopt;
  return Parts{y,
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(h.count()),
               static_cast<unsigned>(m.count()),
               static_cast<unsigned>(s.count()),
               frac};
}

std::string base_text(const Parts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

constexpr const char* kEpochText = "1970-01-01T00:00:00Z";

}  // namespace

std::string rfc3339(chr::system_clock::time_point t) {
  auto p = split(t);
  if (!p) return kEpochText;
  std::string out = base_text(*p);
  if (p->nanos != 0) {
    char frac[32];
    // Padding to nine digits keeps the place value: 50'000'000 ns prints as "050000000" and is
    // trimmed to "05", giving ".05".
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(p->nanos));
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string rfc3339_now() { return rfc3339(chr::system_clock::now()); }

std::string rfc3339_seconds(chr::system_clock::time_point t) {
  auto p = split(t);
  if (!p) return kEpochText;
  return base_text(*p) + "Z";
}

std::string utc_micros(chr::system_clock::time_point t) {
  auto p = split(t);
  if (!p) return "1970-01-01T00:00:00.000000Z";
  char frac[32];
  // The division cuts and does not round, so 999'999'999 ns gives .999999 and can never carry into
  // the seconds.
  std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>(p->nanos / 1000));
  return base_text(*p) + frac;
}

std::string utc_date_today() {
  std::string now = rfc3339_now();
  if (now.size() < 10) return "1970-01-01";
  return now.substr(0, 10);
}

namespace {

// Reads exactly n ASCII digits, with no sign or space allowed; `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

namespace {

// The instant of an RFC 3339 text as whole seconds and the nanoseconds of its fraction.
struct Rfc3339Parts {
  chr::sys_seconds seconds;
  std::int64_t nanos = 0;
};

std::optional<Rfc3339Parts> parse_rfc3339_parts(std::string_view s) {
  int Y, M, D, h, m, sec;
  // digits checks its own bounds, but the direct indexing relies on the size test standing before
  // it in the chain.
  if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  chr::year_month_day ymd{chr::year{Y}, chr::month{static_cast<unsigned>(M)},
                          chr::day{static_cast<unsigned>(D)}};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds, and the
  // addition below turns 23:59:60 into 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    int count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are consumed but dropped, which keeps the value below one second.
      if (count < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++count;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" is 5 after one digit, and eight more steps
    // make it 500'000'000.
    for (; count < 9; ++count) nanos *= 10;
  }
  // The offset is mandatory; a text that ends after the time names no instant.
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset_s = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes together, so -05:30 is -19'800 seconds.
    offset_s = (oh * 3600 + om * 60) * (s[i] == '+' ? 1 : -1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Local time minus its offset is UTC: 12:00:00+02:00 becomes 10:00:00.
  chr::sys_days days{ymd};
  const chr::sys_seconds t = chr::sys_seconds(days) + chr::hours(h) + chr::minutes(m) + chr::seconds(sec) -
                             chr::seconds(offset_s);
  return Rfc3339Parts{t, nanos};
}

}  // namespace

std::optional<chr::sys_time<chr::nanoseconds>> parse_rfc3339(std::string_view s) {
  auto parts = parse_rfc3339_parts(s);
  if (!parts) return std::nullopt;
  // Nanoseconds since 1970 in 64 bits reach only the years 1677 to 2262; a text outside them has no
  // instant of this type (converting it would overflow).
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const std::int64_t secs = parts->seconds.time_since_epoch().count();
  // The limit lies a second inside the true one, which leaves room for the fraction added below.
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return chr::sys_time<chr::nanoseconds>(parts->seconds) + chr::nanoseconds(parts->nanos);
}

std::optional<chr::sys_time<chr::microseconds>> parse_rfc3339_micros(std::string_view s) {
  auto parts = parse_rfc3339_parts(s);
  if (!parts) return std::nullopt;
  // Four-digit years lie far inside 64-bit microseconds, so no range test is needed.
  return chr::sys_time<chr::microseconds>(parts->seconds) + chr::microseconds(parts->nanos / 1000);
}

// Counts years from March, which puts the leap day last, and groups them in eras of 400 years or
// 146'097 days. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and
// day of era 135'080; 4 * 146'097 + 135'080 - 719'468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Runs the steps of days_from_civil backwards. Day 0 becomes 719'468, which is era 4 and day of
// era 135'080, then year 369 and day 306 of that March-based year; mp 10 stands for January, and
// the year moves on by one to 1970.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace dravik_qes_core::util
