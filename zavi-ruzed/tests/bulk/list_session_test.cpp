// The bulk-list registry on an injected clock: lifetime and idle limits,
// freezing, clock changes, the touch and close rules and sign-out.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "bulk/list_session.h"
#include "commands/bulk_list.h"

namespace {

using namespace dravik_zozo_derez::bulk;
using dravik_zozo_derez::commands::bulk_list_close;
using dravik_zozo_derez::commands::bulk_list_touch;

// Wall readings are in 100 ns ticks, so one second is ten million of them.
constexpr std::int64_t kTicksPerSec = 10'000'000;

// A clock that moves when told to. The stamp is public, so a test can also shift the wall reading
// alone and imitate a user changing the system time.
class FakeClock final : public ListClock {
 public:
  ClockStamp now() const override { return stamp; }
  // Both clocks move on by `secs`.
  void advance(std::int64_t secs) {
    stamp.wall += secs * kTicksPerSec;
    stamp.mono_secs += static_cast<std::uint64_t>(secs);
  }
  // The monotonic reading starts with a fraction of a second, so the tests do not depend on
  // whole-second values.
  ClockStamp stamp{132'000'000'000'000'000, 5000, 250'000'000};
};

// A registry on its own fake clock with shortcuts for the tests. The clock is declared first
// because the registry is built from it, and both share the one object.
struct Rig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  BulkListRegistry lists{clock};

  // The result is nested: an outer error is a refusal, and the inner optional holds the id. Both
  // layers must be filled; otherwise the test is marked failed and an empty string returned, so no
  // empty value is dereferenced.
  std::string open(const std::string& owner) {
    auto r = bulk_list_open_for(lists, owner);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(r && r->has_value());
    return r && *r ? **r : std::string();
  }
  // Returns a copy of the list found by bulk_list_check, so nothing points into the registry's
  // fields once with_fields has ended. The check is not a pure read: it also applies the idle rule
  // and may set frozen_owner.
  std::expected<BulkList, BulkListError> check(const std::string& id, const std::string& owner) {
    const ClockStamp now = lists.now();
    return lists.with_fields([&](BulkListFields& f) -> std::expected<BulkList, BulkListError> {
      auto r = bulk_list_check(f, id, owner, now);
      if (!r) return std::unexpected(r.error());
      return **r;
    });
  }
  std::optional<std::string> frozen() { return lists.snapshot().frozen_owner; }
  std::optional<ClockStamp> touched() {
    auto c = lists.snapshot().current;
    return c ? std::optional<ClockStamp>(c->touched_at) : std::nullopt;
  }
};

TEST(ElapsedSecs, LargerOfWallAndMonotonicAndNeverNegative) {
  struct Case {
    std::int64_t wall_delta_ticks;
    std::int64_t mono_delta_ns;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0, 0},
      {10 * kTicksPerSec, 10'000'000'000, 10},
      {-3600 * kTicksPerSec, 120'000'000'000, 120},          // clock set back: the monotonic time counts
      {8 * 3600 * kTicksPerSec, 1'000'000'000, 28800},       // clock set forward: ages at once
      {kTicksPerSec - 1, 999'999'999, 0},                      // below one second on both
      {0, 1'750'000'000, 1},                                   // nanoseconds carry into seconds
      {0, -5'000'000'000, 0},                                  // monotonic before the earlier reading
  };
  for (const Case& c : cases) {
    // The earlier stamp lies far enough from zero for the negative deltas to keep both later
    // readings positive. Its 400 ms fraction makes some rows carry between nanoseconds and
    // seconds.
    ClockStamp a{1'000'000 * kTicksPerSec, 100, 400'000'000};
    ClockStamp b = a;
    b.wall += c.wall_delta_ticks;
    // Goes through total nanoseconds so that the fraction stays below one second. For a delta of
    // 1.75 s, 100.4 s becomes 102.15 s, stored as 102 and 150,000,000; the elapsed time is then
    // cut down to 1.
    std::int64_t total = static_cast<std::int64_t>(a.mono_secs) * 1'000'000'000 + a.mono_nanos + c.mono_delta_ns;
    b.mono_secs = static_cast<std::uint64_t>(total / 1'000'000'000);
    b.mono_nanos = static_cast<std::uint32_t>(total % 1'000'000'000);
    EXPECT_EQ(elapsed_secs(a, b), c.expected) << c.wall_delta_ticks << " " << c.mono_delta_ns;
  }
}

// Each step is paired with a number of seconds, which only the two Advance kinds use; the others
// carry 0.
enum class Step { Advance, AdvanceWallOnly, Touch, TouchOther, Close, CloseOther, OpenB, SignOut };

// Touches every 1700 s until `total` seconds after opening, with a last touch at `total` when asked.
std::vector<std::pair<Step, std::int64_t>> kept_alive(std::int64_t total, bool touch_at_end) {
  std::vector<std::pair<Step, std::int64_t>> steps;
  std::int64_t at = 0;
  // Steps of 1700 s stay under the 1800 s idle limit, so age alone is tested. For 28799 this gives
  // 16 rounds up to 27200 and a last advance of 1599.
  while (total - at > 1700) {
    steps.emplace_back(Step::Advance, 1700);
    steps.emplace_back(Step::Touch, 0);
    at += 1700;
  }
  steps.emplace_back(Step::Advance, total - at);
  if (touch_at_end) steps.emplace_back(Step::Touch, 0);
  return steps;
}

// Each row: what happens after opening a list as "a@x" (and touching it on the way).
TEST(BulkListRegistry, LifetimeIdleAndFreezeRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<Step, std::int64_t>> steps;
    std::optional<BulkListError> check_a;  // bulk_list_check with the first id and "a@x"; none: passes
    std::optional<std::string> frozen;
    bool list_open;
    bool touched_now;  // touched_at equals the clock's reading at the end
  };
  using S = Step;
  using E = BulkListError;
  // Freezing and passing are separate: a list idle for 1800 s still passes bulk_list_check while
  // its owner gets marked. Expiry and freezing are separate too: the list touched until 28800 s
  // expires unfrozen, its last gap being 1600 s, while the untouched one is expired and frozen.
  // There is one marker, so B's freeze takes the place of A's.
  const Case cases[] = {
      {"28799 s old: passes and a touch refreshes", kept_alive(28799, true), std::nullopt, std::nullopt, true, true},
      {"28800 s old: expired and a touch refreshes nothing", kept_alive(28800, true), E::Expired, std::nullopt, true,
       false},
      {"28800 s old is expired", {{S::Advance, 28800}}, E::Expired, "a@x", true, false},
      {"a touch within 1800 s refreshes", {{S::Advance, 1700}, {S::Touch, 0}, {S::Advance, 1700}, {S::Touch, 0}},
       std::nullopt, std::nullopt, true, true},
      {"1799 idle seconds freeze nothing", {{S::Advance, 1799}}, std::nullopt, std::nullopt, true, false},
      {"1800 idle seconds freeze the owner", {{S::Advance, 1800}}, std::nullopt, "a@x", true, false},
      {"touch after idle freezes and does not refresh", {{S::Advance, 1800}, {S::Touch, 0}}, std::nullopt, "a@x",
       true, false},
      {"close after idle removes and keeps the freeze", {{S::Advance, 1800}, {S::Close, 0}}, E::NotFound, "a@x",
       false, false},
      {"a foreign id still freezes", {{S::Advance, 1800}, {S::TouchOther, 0}}, std::nullopt, "a@x", true, false},
      {"a foreign id closes nothing", {{S::CloseOther, 0}}, std::nullopt, std::nullopt, true, true},
      {"wall clock set back an hour still ages", {{S::AdvanceWallOnly, -3600}, {S::Advance, 1800}}, std::nullopt,
       "a@x", true, false},
      {"wall clock set forward 8 h expires", {{S::AdvanceWallOnly, 28800}}, E::Expired, "a@x", true, false},
      {"a second open replaces the list", {{S::OpenB, 0}}, E::NotFound, std::nullopt, true, true},
      {"A then B frozen: only B stays frozen",
       {{S::Advance, 1800}, {S::Touch, 0}, {S::OpenB, 0}, {S::Advance, 1800}, {S::TouchOther, 0}}, E::NotFound, "b@x",
       true, false},
      {"sign-out empties both fields", {{S::Advance, 1800}, {S::Touch, 0}, {S::SignOut, 0}}, E::NotFound,
       std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Stays the id of the first list for the whole row. The id made by OpenB is dropped, which is
    // why those rows end in NotFound for "a@x".
    const std::string id = rig.open("a@x");
    for (auto [step, n] : c.steps) {
      switch (step) {
        case S::Advance: rig.clock->advance(n); break;
        // Moves the wall reading alone. An hour back and then 1800 s on leaves the wall behind its
        // start, so the 1800 monotonic seconds decide.
        case S::AdvanceWallOnly: rig.clock->stamp.wall += n * kTicksPerSec; break;
        case S::Touch: bulk_list_touch(rig.lists, id); break;
        // Has the form of a real list id but belongs to no list, so the call gets as far as the
        // lookup and misses there.
        case S::TouchOther: bulk_list_touch(rig.lists, "ffffffffffff4fffbfffffffffffffff"); break;
        case S::Close: bulk_list_close(rig.lists, id); break;
        case S::CloseOther: bulk_list_close(rig.lists, "ffffffffffff4fffbfffffffffffffff"); break;
        case S::OpenB: rig.open("b@x"); break;
        case S::SignOut: rig.lists.clear(); break;
      }
    }
    // Must run before the marker is read. In rows that only advance the clock, this check is the
    // first call to notice the idle time and set frozen_owner.
    auto r = rig.check(id, "a@x");
    if (c.check_a) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.check_a);
    } else {
      EXPECT_TRUE(r.has_value());
    }
    EXPECT_EQ(rig.frozen(), c.frozen);
    EXPECT_EQ(rig.lists.snapshot().current.has_value(), c.list_open);
    // touched() has no value without a current list, so it may be dereferenced only in rows where
    // one is open.
    if (c.list_open) {
      EXPECT_EQ(*rig.touched() == rig.clock->stamp, c.touched_now);
    }
  }
}

TEST(BulkListRegistry, CheckOrderExpiredBeforeOwnerAndFrozenAccountCannotOpen) {
  Rig rig;
  const std::string id = rig.open("a@x");
  auto other = rig.check(id, "b@x");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), BulkListError::NotOwner);
  // Both errors share one text, so a caller cannot learn from the message that the id exists under
  // another account.
  EXPECT_EQ(bulk_list_error_message(BulkListError::NotOwner), bulk_list_error_message(BulkListError::NotFound));
  rig.clock->advance(28800);
  other = rig.check(id, "b@x");
  ASSERT_FALSE(other);
  // The same call gave NotOwner a moment ago. Now age is reported first, so Expired wins over the
  // wrong owner.
  EXPECT_EQ(other.error(), BulkListError::Expired);
  // The idle check inside froze "a@x" in passing: its next open is refused, B's is not.
  auto again = bulk_list_open_for(rig.lists, "a@x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), BulkListError::Frozen);
  EXPECT_EQ(bulk_list_error_message(again.error()), "Liste donduruldu. Devam etmek için kimliğinizi doğrulayın.");
  EXPECT_EQ(rig.lists.snapshot().current->id, id);  // refused open changes nothing
  // A's marker does not hold back B, and this open replaces A's expired list; the next check
  // therefore runs against a list owned by "b@x".
  EXPECT_TRUE(bulk_list_open_for(rig.lists, "b@x").has_value());
  // Owner keys compare byte for byte.
  auto case_differs = rig.check(rig.lists.snapshot().current->id, "B@x");
  ASSERT_FALSE(case_differs);
  EXPECT_EQ(case_differs.error(), BulkListError::NotOwner);
}

TEST(BulkListRegistry, NewListsHaveVersionFourIdsAndTouchedEqualsOpened) {
  Rig rig;
  // An id is 32 lowercase hex digits without dashes. The 13th is 4 for the version and the 17th is
  // one of 8, 9, a or b for the variant, as in a random UUID.
  const std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> seen;
  // Each open replaces the list before it. The clock never moves, so the owner is never idle and
  // all 64 opens go through.
  for (int i = 0; i < 64; ++i) {
    std::string id = rig.open("a@x");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
    auto list = *rig.lists.snapshot().current;
    // A new list starts both counts from the same reading, so age and idle time begin equal.
    EXPECT_EQ(list.opened_at, list.touched_at);
    EXPECT_EQ(list.owner, "a@x");
  }
  // A set drops duplicates, so 64 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(BulkListRegistry, SystemClockReadsBothClocks) {
  auto clock = system_list_clock();
  ClockStamp a = clock->now();
  ClockStamp b = clock->now();
  EXPECT_LT(a.mono_nanos, 1'000'000'000u);
  // The wall reading counts 100 ns ticks from the year 1601, and this bound is the start of 1970
  // on that scale. A clock that counted from 1970 would fall far below it.
  EXPECT_GT(a.wall, 116444736000000000);  // after 1970
  EXPECT_LE(elapsed_secs(a, b), 1u);
}

}  // namespace
