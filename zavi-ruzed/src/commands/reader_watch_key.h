// The reader watch key: one fingerprint of the state of every smart-card reader, read once through PC/SC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik_zozo_derez::commands {

struct ReaderRecord {
  std::string name;
  bool present = false;
  std::vector<std::uint8_t> atr;  // at most 36 bytes; empty without a card
  std::uint32_t counter = 0;      // the upper 16 bits of the event state
};

struct WatchKey {
  std::string key;  // 64 lower-case hexadecimal digits, or "no-service"
  bool any_card = false;
  bool operator==(const WatchKey&) const = default;
};

inline constexpr const char* kNoServiceKey = "no-service";

// The key of a set of readers; the order of the records does not matter.
WatchKey watch_key_from_records(std::vector<ReaderRecord> records);

// Reads every reader once without waiting for an event. "no-service" when the
// smart-card service is absent or stopped; none for any other PC/SC failure.
std::optional<WatchKey> reader_watch_key_job();

}  // namespace dravik_zozo_derez::commands
