#include "util/clock.h"
#include "util/rfc3339_micros.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {
using namespace std::chrono;
using dravik_qes_core::util::parse_rfc3339;
using dravik_qes_core::util::rfc3339;
using dravik_qes_core::util::utc_micros;

system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return time_point_cast<system_clock::duration>(
      sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
      nanoseconds{ns});
}

TEST(Clock, Rfc3339WritesFractionOnlyWhenNotZero) {
  struct Case {
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {at(2026, 12, 15, 8, 1, 2), "2026-12-15T08:01:02Z"},
      {at(2026, 3, 5, 9, 41, 7, 250'000'000), "2026-03-05T09:41:07.25Z"},
      {at(2026, 3, 5, 9, 41, 7, 100), "2026-03-05T09:41:07.0000001Z"},
      {at(1999, 1, 1, 0, 0, 0, 1), "1999-01-01T00:00:00.000000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.t), c.want);
}

TEST(Clock, LogTimeHasSixFractionDigits) {
  EXPECT_EQ(utc_micros(at(2026, 12, 15, 8, 1, 2, 123'456'789)), "2026-12-15T08:01:02.123456Z");
  EXPECT_EQ(utc_micros(at(2026, 12, 15, 8, 1, 2)), "2026-12-15T08:01:02.000000Z");
}

TEST(Clock, ParseRoundTripsAndHonoursOffsets) {
  auto t = at(2026, 3, 5, 9, 41, 7, 250'000'000);
  auto parsed = parse_rfc3339(rfc3339(t));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, time_point_cast<nanoseconds>(t));
  auto plus3 = parse_rfc3339("2026-03-05T12:41:07.25+03:00");
  ASSERT_TRUE(plus3);
  EXPECT_EQ(*plus3, *parsed);
}

TEST(Clock, ParseRefusesMalformedText) {
  for (const char* bad : {"", "2026-03-05", "2026-03-05T09:41:07", "2026-13-05T09:41:07Z",
                          "2026-02-30T09:41:07Z", "2026-03-05T09:41:07.Z", "2026-03-05T09:41:07Zx",
                          "not a time", "2026-03-05T25:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// Nanoseconds since 1970 end in 2262: a later date (a certificate's "no expiry" end) has no such instant,
// while the microsecond reader keeps every four-digit year.
TEST(Clock, ParseYearsBeyondTheNanosecondRange) {
  using dravik_qes_core::util::parse_rfc3339_micros;
  const std::vector<std::pair<const char*, sys_seconds>> cases = {
      {"9999-12-31T23:59:59Z", sys_days{year{9999} / 12 / 31} + seconds{86399}},
      {"2262-04-12T00:00:00Z", sys_days{year{2262} / 4 / 12}},
      {"0000-01-01T00:00:00Z", sys_days{year{0} / 1 / 1}},
      {"1600-01-01T00:00:00Z", sys_days{year{1600} / 1 / 1}},
  };
  for (const auto& [far, at] : cases) {
    EXPECT_FALSE(parse_rfc3339(far)) << far;
    auto micros = parse_rfc3339_micros(far);
    ASSERT_TRUE(micros) << far;
    EXPECT_EQ(*micros, at) << far;
  }
  EXPECT_TRUE(parse_rfc3339("2262-04-11T00:00:00Z"));
  EXPECT_TRUE(parse_rfc3339("1678-01-01T00:00:00Z"));
  auto frac = parse_rfc3339_micros("2027-03-14T21:00:00.1234567+03:00");
  ASSERT_TRUE(frac);
  EXPECT_EQ(*frac, sys_days{year{2027} / 3 / 14} + hours{18} + microseconds{123456});
}

}  // namespace
