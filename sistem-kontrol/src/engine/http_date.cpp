/*
 * Reads a date of fixed width into a UTC instant. The length is checked first, which makes each
 * later read at a fixed offset valid; then come the separators and names, the digits, the ranges
 * and finally the conversion. The first mismatch ends in no value.
 */
#include "engine/http_date.h"

#include <array>

#include "util/clock.h"

namespace dravik_sistem_kontrol::engine {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Does no bounds check, so the caller must have verified the length. Signs and blanks are refused.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
int month_days(int y, int m) {
  constexpr std::array<int, 12> kLength = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLength[static_cast<std::size_t>(m - 1)];
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_imf_fixdate(std::string_view t) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  //  0123456789012345678901234567 8
  if (t.size() != 29) return std::nullopt;
  bool day_name = false;
  for (auto d : kDays) day_name = day_name || t.substr(0, 3) == d;
  if (!day_name || t.substr(3, 2) != ", " || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' ||
      t[22] != ':' || t.substr(25) != " GMT") {
    return std::nullopt;
  }
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (t.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  const auto day = digits(t, 5, 2);
  const auto year = digits(t, 12, 4);
  const auto hour = digits(t, 17, 2);
  const auto minute = digits(t, 20, 2);
  const auto second = digits(t, 23, 2);
  // Has to precede the range check, which dereferences these values and passes the month to
  // `month_days`.
  if (month == 0 || !day || !year || !hour || !minute || !second) return std::nullopt;
  // Second 60 admits a leap second; 23:59:60 lands on midnight of the next day.
  if (*day < 1 || *day > month_days(*year, month) || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::int64_t days = dravik_qes_core::util::days_from_civil(*year, static_cast<unsigned>(month),
                                                                   static_cast<unsigned>(*day));
  // 6 November 1994 is day 9075, so 08:49:37 gives 784080000 + 31777 = 784111777.
  return std::chrono::sys_seconds(std::chrono::seconds(days * 86400 + *hour * 3600 + *minute * 60 + *second));
}

}  // namespace dravik_sistem_kontrol::engine
