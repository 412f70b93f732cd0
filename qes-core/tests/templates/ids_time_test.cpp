// Record identifiers (check, encoding, entropy failure) and the +03:00 time texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/temp_dir.h"
#include "templates/ids.h"
#include "templates/tr_time.h"

namespace {
using namespace dravik_qes_core::templates;
namespace chr = std::chrono;

// Valid ids have 1 to 64 characters from ASCII letters, digits, hyphen and underscore. Dots and
// slashes are refused, so an id cannot name another folder or carry an extension.
TEST(RecordIds, ValidityTable) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {{std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},   {"a b", false},
               {"a.json", false},            {"a/b", false},               {"a\\b", false}, {"ş", false},
               {"../x", false},              {"Az09-_", true},             {"x", true}};
  for (const auto& c : cases) EXPECT_EQ(record_id_valid(c.id), c.valid) << c.id;
}

// Python computes the same 26 characters from the 128-bit number.
TEST(RecordIds, EncodingMatchesAnIndependentComputation) {
  std::array<std::uint8_t, 10> rnd{0xFF, 0x01, 0x80, 0x7F, 0x00, 0x10, 0x20, 0xAB, 0xCD, 0xEF};
  const std::uint64_t millis = 0x0123456789ABull | (0xFFFFull << 48);  // only the low 48 bits count
  // 48 bits of time and 80 random bits make 128. Twenty-six characters of 5 bits hold 130, so the
  // first shift is 125 and the first character carries just the top three bits.
  auto r = dravik_test::run_command(
      {"/usr/bin/python3", "-c",
       "n=((0x0123456789AB)<<80)|int('ff01807f001020abcdef',16)\n"
       "a='0123456789ABCDEFGHJKMNPQRSTVWXYZ'\n"
       "print(''.join(a[(n>>(125-5*i))&31] for i in range(26)),end='')"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(encode_record_id(millis, rnd), r.out);
}

TEST(RecordIds, NewIdsAreValidAndSortByTime) {
  std::int64_t now = 1'700'000'000'000;
  // The clock lambda reads `now` by reference, so raising it by 1 moves the next id one
  // millisecond on.
  set_record_id_sources([&] { return now; }, {});
  auto a = new_record_id();
  now += 1;
  auto b = new_record_id();
  // The sources outlive this test, so they are cleared before the first ASSERT, which could return
  // early and leave a dangling reference to `now`.
  set_record_id_sources({}, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 26u);
  EXPECT_TRUE(record_id_valid(*a));
  EXPECT_GE((*a)[0], '0');
  EXPECT_LE((*a)[0], '7');
  EXPECT_EQ(a->find_first_of("ILOU"), std::string::npos);
  // The time leads the id, so one millisecond decides the order whatever the random part is.
  EXPECT_LT(*a, *b);
  // A clock before 1970 counts as 0: the time part is all zeros.
  set_record_id_sources([] { return -5; }, {});
  auto early = new_record_id();
  set_record_id_sources({}, {});
  ASSERT_TRUE(early);
  // Ten characters hold 50 bits: two leading zero bits and the 48 bits of time.
  EXPECT_EQ(early->substr(0, 10), "0000000000");
}

TEST(RecordIds, FailedEntropyGivesNoId) {
  set_record_id_sources({}, [](std::span<std::uint8_t>) { return false; });
  auto id = new_record_id();
  set_record_id_sources({}, {});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), kEntropyUnavailable);
}

// floor cuts toward the past to whole ticks, so 123456789 ns becomes 1234567 ticks of 100 ns.
Instant at(std::int64_t unix_seconds, std::int64_t nanos) {
  return chr::floor<Ticks>(chr::sys_time<chr::nanoseconds>(chr::seconds(unix_seconds) + chr::nanoseconds(nanos)));
}

TEST(TrTime, TextsAtFixedInstantsWhateverTheZone) {
  struct Case {
    Instant instant;
    const char* text;
  } cases[] = {
      {at(0, 0), "1970-01-01T03:00:00+03:00"},
      {at(1'700'000'000, 0), "2023-11-15T01:13:20+03:00"},
      {at(1'700'000'000, 500'000'000), "2023-11-15T01:13:20.5+03:00"},
      {at(1'700'000'000, 123'456'789), "2023-11-15T01:13:20.1234567+03:00"},  // cut to 100 ns
      {at(1'704'056'400 - 1, 0), "2023-12-31T23:59:59+03:00"},
      {at(1'704'056'400, 0), "2024-01-01T00:00:00+03:00"},
  };
  for (const char* zone : {"UTC", "America/New_York"}) {
    // Changes the zone for this round only; tzset makes the C library take it up, and the text
    // must not change with it.
    dravik_test::ScopedEnv tz("TZ", std::string(zone));
    ::tzset();
    for (const auto& c : cases) {
      set_tr_clock([&] { return c.instant; });
      EXPECT_EQ(now_tr_text(), c.text) << zone;
    }
  }
  set_tr_clock({});
  ::tzset();
  std::string live = now_tr_text();
  EXPECT_TRUE(live.ends_with("+03:00")) << live;
}

TEST(TrTime, OutOfRangeYears) {
  // The last three hours of 9999 in UTC are year 10000 at +03:00.
  Instant last = chr::floor<Ticks>(chr::sys_days(chr::year(9999) / 12 / 31) + chr::hours(22));
  // 22:00 UTC plus three hours is 01:00 on the first day of year 10000, which is refused; 20:00
  // gives 23:00 and still fits.
  EXPECT_FALSE(to_tr_offset(last));
  auto fine = to_tr_offset(chr::floor<Ticks>(chr::sys_days(chr::year(9999) / 12 / 31) + chr::hours(20)));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->hour, 23u);
  EXPECT_EQ(tr_text(*fine), "9999-12-31T23:00:00+03:00");
  // Year -1 is a date-time but has no RFC 3339 text.
  auto negative = to_tr_offset(chr::floor<Ticks>(chr::sys_days(chr::year(-1) / 6 / 1)));
  ASSERT_TRUE(negative);
  EXPECT_EQ(tr_text(*negative), "");
}

}  // namespace
