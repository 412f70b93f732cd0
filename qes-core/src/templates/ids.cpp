/*
 * Checks record ids and makes new ones from a time and random bytes. new_record_id takes both from
 * the shared Sources, or from the system where none is set, and encode_record_id turns them into
 * text. The mutex guards the shared functions while they are copied or replaced.
 */
#include "templates/ids.h"

#include <chrono>
#include <mutex>

#include "platform/secure_random.h"

namespace dravik_qes_core::templates {
namespace {

// The characters rise in byte order, so ids compare as text just as their numbers do, and a later
// millisecond sorts later.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct Sources {
  std::mutex mutex;
  std::function<std::int64_t()> millis;
  std::function<bool(std::span<std::uint8_t>)> random;
};

Sources& sources() {
  static Sources s;
  return s;
}

std::int64_t system_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool record_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string encode_record_id(std::uint64_t millis, const std::array<std::uint8_t, 10>& random) {
  // N as two halves: hi holds bits 127..64, lo bits 63..0.
  std::uint64_t t = millis & 0xFFFFFFFFFFFFull;
  std::uint64_t hi = (t << 16) | (static_cast<std::uint64_t>(random[0]) << 8) | random[1];
  std::uint64_t lo = 0;
  for (int i = 2; i < 10; ++i) lo = (lo << 8) | random[i];
  std::string out(26, '0');
  for (int i = 0; i < 26; ++i) {
    // 26 characters hold 130 bits but N has 128, so the first shift of 125 leaves three bits and
    // the first character is "0" to "7". At i = 13 the shift is 60, and the group joins the last
    // bit of hi to the top four of lo. Shift 0 has its own branch because hi << 64 is undefined.
    int shift = 125 - 5 * i;
    std::uint64_t part;
    if (shift >= 64) {
      part = hi >> (shift - 64);
    } else if (shift == 0) {
      part = lo;
    } else {
      part = (lo >> shift) | (hi << (64 - shift));
    }
    out[static_cast<std::size_t>(i)] = kAlphabet[part & 31];
  }
  return out;
}

std::expected<std::string, std::string> new_record_id() {
  std::function<std::int64_t()> millis;
  std::function<bool(std::span<std::uint8_t>)> random;
  {
    // The functions are copied under the lock and called after it is released, so a source may
    // itself call set_record_id_sources without a deadlock.
    std::lock_guard lock(sources().mutex);
    millis = sources().millis;
    random = sources().random;
  }
  std::int64_t ms = millis ? millis() : system_millis();
  std::array<std::uint8_t, 10> bytes{};
  bool ok = random ? random(bytes) : dravik_platform::secure_random(bytes);
  if (!ok) return std::unexpected(kEntropyUnavailable);
  return encode_record_id(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), bytes);
}

void set_record_id_sources(std::function<std::int64_t()> millis,
                           std::function<bool(std::span<std::uint8_t>)> random) {
  std::lock_guard lock(sources().mutex);
  sources().millis = std::move(millis);
  sources().random = std::move(random);
}

}  // namespace dravik_qes_core::templates
