// BulkListRegistry: the one open bulk list and the one frozen account, with the lifetime and idle rules that every bulk run passes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::bulk {

// One reading of both clocks, taken together.
struct ClockStamp {
  std::int64_t wall = 0;         // system time, 100-ns ticks since 1601-01-01
  std::uint64_t mono_secs = 0;   // monotonic time that also counts through suspend
  std::uint32_t mono_nanos = 0;  // below 1,000,000,000
  bool operator==(const ClockStamp&) const = default;
};

// Where "now" comes from; tests inject their own.
class ListClock {
 public:
  virtual ~ListClock() = default;
  virtual ClockStamp now() const = 0;
};

// CLOCK_REALTIME and CLOCK_BOOTTIME.
std::shared_ptr<const ListClock> system_list_clock();

struct BulkList {
  std::string id;     // 32 lower-case hexadecimal digits
  std::string owner;  // the e-mail of the account that opened it, as held
  ClockStamp opened_at;
  ClockStamp touched_at;
};

// The two fields the registry's mutex guards.
struct BulkListFields {
  std::optional<BulkList> current;
  std::optional<std::string> frozen_owner;
};

enum class BulkListError : std::uint8_t { NotFound = 0, NotOwner = 1, Expired = 2, Frozen = 3 };

inline constexpr std::uint64_t kBulkListLifetimeSecs = 28800;
inline constexpr std::uint64_t kBulkListIdleSecs = 1800;

std::string_view bulk_list_error_message(BulkListError error);

// The larger of the wall and monotonic elapsed times in whole seconds; a clock
// that went back counts as zero elapsed.
std::uint64_t elapsed_secs(const ClockStamp& earlier, const ClockStamp& now);

// The routines below run while the caller holds the registry's lock.
// Freezes the open list's owner after 1800 idle seconds.
void bulk_list_idle_check(BulkListFields& fields, const ClockStamp& now);
// Idle check, then: the open list when its id matches, it is younger than
// 28800 s and `owner` opened it; NotFound, Expired, NotOwner otherwise, in that order.
std::expected<BulkList*, BulkListError> bulk_list_check(BulkListFields& fields, std::string_view list_id,
                                                         std::string_view owner, const ClockStamp& now);
bool bulk_list_is_frozen(const BulkListFields& fields, std::string_view owner);

// Fills the buffer with random bytes; false when the source failed.
using RandomFill = std::function<bool(std::span<std::uint8_t>)>;

// A random version-4 UUID as 32 lower-case hexadecimal digits; none when the
// random source fails (never a predictable identifier). The bytes come from
// `random`, or from the system's secure source when it is empty.
std::optional<std::string> random_uuid_simple(const RandomFill& random = {});

class BulkListRegistry {
 public:
  explicit BulkListRegistry(std::shared_ptr<const ListClock> clock = system_list_clock());

  ClockStamp now() const { return clock_->now(); }

  // Runs `f(fields)` under the lock. `f` must not wait, suspend or throw.
  template <class F>
  auto with_fields(F&& f) {
    std::lock_guard lock(mutex_);
    return f(fields_);
  }

  // A copy of both fields.
  BulkListFields snapshot() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }

  // Sign-out: both fields emptied.
  void clear() {
    std::lock_guard lock(mutex_);
    fields_.current.reset();
    fields_.frozen_owner.reset();
  }

 private:
  std::shared_ptr<const ListClock> clock_;
  mutable std::mutex mutex_;
  BulkListFields fields_;
};

// The registry step of opening a list for the signed-in `owner`: idle check;
// Frozen when `owner` is frozen; otherwise a new list with a fresh id replaces
// any list and the id is answered. Without a random id nothing changes and the
// answer is none.
std::expected<std::optional<std::string>, BulkListError> bulk_list_open_for(BulkListRegistry& registry,
                                                                            std::string_view owner);

}  // namespace dravik_zozo_derez::bulk
