/*
 * Keeps the rules for the one open bulk list: it stamps a list with both clocks when it is opened,
 * measures age and idle time from those stamps, and marks the owner of a list left idle too long
 * as frozen. bulk_list_open_for reads the time and draws the id first, then changes the fields
 * inside with_fields; the check routines work on the fields directly, so their caller must already
 * hold the lock. Both bulk_list_check and bulk_list_open_for run the idle check first, so an
 * overdue freeze is recorded before they decide.
 */
#include "bulk/list_session.h"

#include <time.h>

#include <array>

#include "platform/secure_random.h"

namespace dravik_zozo_derez::bulk {
namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

class SystemListClock final : public ListClock {
 public:
  ClockStamp now() const override {
    ClockStamp s;
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    // A second is 10,000,000 ticks and nanoseconds are cut to whole ticks: one second after 1970
    // gives 116444736010000000.
    s.wall = kUnixEpochTicks + static_cast<std::int64_t>(wall.tv_sec) * 10'000'000 + wall.tv_nsec / 100;
    timespec mono{};
    ::clock_gettime(CLOCK_BOOTTIME, &mono);
    s.mono_secs = static_cast<std::uint64_t>(mono.tv_sec);
    s.mono_nanos = static_cast<std::uint32_t>(mono.tv_nsec);
    return s;
  }
};

}  // namespace

std::shared_ptr<const ListClock> system_list_clock() {
  static const auto clock = std::make_shared<const SystemListClock>();
  return clock;
}

std::string_view bulk_list_error_message(BulkListError error) {
  switch (error) {
    // Both cases share one text, so the message does not reveal that an id belongs to another
    // account.
    case BulkListError::NotFound:
    case BulkListError::NotOwner:
      return "Toplu imzalama listesi bulunamadı. Belgeleri yeniden seçin.";
    case BulkListError::Expired:
      return "Toplu imzalama listesi 8 saati doldurduğu için sıfırlandı. Belgeleri yeniden seçin.";
    case BulkListError::Frozen:
      return "Liste donduruldu. Devam etmek için kimliğinizi doğrulayın.";
  }
  return "Toplu imzalama listesi bulunamadı. Belgeleri yeniden seçin.";
}

std::uint64_t elapsed_secs(const ClockStamp& earlier, const ClockStamp& now) {
  std::uint64_t wall_secs = 0;
  if (now.wall >= earlier.wall) {
    // Unsigned: the difference of two signed 64-bit values fits.
    wall_secs = (static_cast<std::uint64_t>(now.wall) - static_cast<std::uint64_t>(earlier.wall)) / 10'000'000;
  }
  std::uint64_t mono_secs = 0;
  if (now.mono_secs > earlier.mono_secs ||
      (now.mono_secs == earlier.mono_secs && now.mono_nanos >= earlier.mono_nanos)) {
    mono_secs = now.mono_secs - earlier.mono_secs;
    // A second only begun does not count: from 10.9 s to 12.1 s the seconds differ by 2, the
    // smaller nanoseconds take one back, and 1 is left.
    if (now.mono_nanos < earlier.mono_nanos) --mono_secs;
  }
  // Taking the larger value keeps a system clock that was set back from stretching a list's life.
  return wall_secs > mono_secs ? wall_secs : mono_secs;
}

void bulk_list_idle_check(BulkListFields& fields, const ClockStamp& now) {
  if (!fields.current) return;
  if (elapsed_secs(fields.current->touched_at, now) < kBulkListIdleSecs) return;
  // The list itself stays in place; only its owner is marked.
  fields.frozen_owner = fields.current->owner;
}

std::expected<BulkList*, BulkListError> bulk_list_check(BulkListFields& fields, std::string_view list_id,
                                                         std::string_view owner, const ClockStamp& now) {
  bulk_list_idle_check(fields, now);
  if (!fields.current || fields.current->id != list_id) return std::unexpected(BulkListError::NotFound);
  if (elapsed_secs(fields.current->opened_at, now) >= kBulkListLifetimeSecs) {
    return std::unexpected(BulkListError::Expired);
  }
  if (fields.current->owner != owner) return std::unexpected(BulkListError::NotOwner);
  // Points into the fields: valid only under the lock and until the list is replaced or cleared.
  return &*fields.current;
}

bool bulk_list_is_frozen(const BulkListFields& fields, std::string_view owner) {
  return fields.frozen_owner && *fields.frozen_owner == owner;
}

std::optional<std::string> random_uuid_simple(const RandomFill& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!(random ? random(bytes) : dravik_platform::secure_random(bytes))) return std::nullopt;
  // The version and variant bits replace random ones: the 13th digit is always 4, the 17th is 8,
  // 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

BulkListRegistry::BulkListRegistry(std::shared_ptr<const ListClock> clock) : clock_(std::move(clock)) {}

std::expected<std::optional<std::string>, BulkListError> bulk_list_open_for(BulkListRegistry& registry,
                                                                            std::string_view owner) {
  const ClockStamp now = registry.now();
  // The identifier is drawn before the lock: nothing under it may fail or wait.
  std::optional<std::string> id = random_uuid_simple();
  std::string owner_copy(owner);
  return registry.with_fields(
      [&](BulkListFields& fields) -> std::expected<std::optional<std::string>, BulkListError> {
        bulk_list_idle_check(fields, now);
        if (bulk_list_is_frozen(fields, owner_copy)) return std::unexpected(BulkListError::Frozen);
        // Tested after the freeze, so a frozen owner is told Frozen even when the random source
        // failed.
        if (!id) return std::optional<std::string>();
        fields.current = BulkList{*id, std::move(owner_copy), now, now};
        return id;
      });
}

}  // namespace dravik_zozo_derez::bulk
