// ASN.1 times as Unix seconds through the civil-date conversion, never the process time zone.
#include "asn1/time.h"

#include <ctime>

#include <openssl/err.h>

#include "util/clock.h"

namespace dravik_qes_core::asn1 {

std::optional<std::int64_t> asn1_time_unix(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const std::int64_t days = util::days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                                  static_cast<unsigned>(tm.tm_mday));
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

namespace {

int digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[pos + i] - '0');
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::int64_t> timestamp_gentime_check(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  std::size_t run = 0;
  while (run < text.size() && is_digit(text[run])) ++run;
  if (run < 14) return std::nullopt;
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 4, 2);
  const int day = digits_at(text, 6, 2);
  const int hour = digits_at(text, 8, 2);
  const int minute = digits_at(text, 10, 2);
  const int second = digits_at(text, 12, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t t = util::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + minute * 60 + second;
  // Digits beyond the fourteenth are a fraction only behind a "."; the offset follows the fraction.
  std::size_t pos = 14;
  if (run == 14 && pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
  }
  if (run == 14 && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool ahead = text[pos] == '+';
    std::size_t nd = 0;
    while (pos + 1 + nd < text.size() && is_digit(text[pos + 1 + nd])) ++nd;
    // "+hh" or "+hhmm", as ASN.1 writes a local time's differential.
    if (nd != 2 && nd < 4) return std::nullopt;
    const int oh = digits_at(text, pos + 1, 2);
    const int om = nd == 2 ? 0 : digits_at(text, pos + 3, 2);
    if (oh > 23 || om > 59) return std::nullopt;
    const std::int64_t offset = oh * 3600 + om * 60;
    // Local time ahead of UTC by the offset: UTC is the local time minus it.
    t += ahead ? -offset : offset;
  }
  return t;
}

}  // namespace dravik_qes_core::asn1
