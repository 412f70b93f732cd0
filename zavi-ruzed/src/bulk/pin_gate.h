// PinGate: the card's PIN state as the bulk pages see it, and the one rule that derives it from PKCS#11 token flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravik_zozo_derez::bulk {

enum class PinGate : std::uint8_t { Ok = 0, WarnLow = 1, HardStopFinalTry = 2, LockedRefuse = 3 };

inline constexpr std::uint64_t kCkfUserPinCountLow = 0x00010000;
inline constexpr std::uint64_t kCkfUserPinFinalTry = 0x00020000;
inline constexpr std::uint64_t kCkfUserPinLocked = 0x00040000;
inline constexpr std::uint64_t kCkfErrorState = 0x01000000;

// "ok", "warn_low", "hard_stop_final_try", "locked_refuse".
constexpr std::string_view pin_gate_text(PinGate gate) {
  switch (gate) {
    case PinGate::Ok: return "ok";
    case PinGate::WarnLow: return "warn_low";
    case PinGate::HardStopFinalTry: return "hard_stop_final_try";
    case PinGate::LockedRefuse: return "locked_refuse";
  }
  return "ok";
}

// Locked or error state first, then final try, then count low; "ok" otherwise.
constexpr PinGate pin_gate_of_flags(std::uint64_t flags) {
  if (flags & (kCkfUserPinLocked | kCkfErrorState)) return PinGate::LockedRefuse;
  if (flags & kCkfUserPinFinalTry) return PinGate::HardStopFinalTry;
  if (flags & kCkfUserPinCountLow) return PinGate::WarnLow;
  return PinGate::Ok;
}

// The remaining-try hint: 0 when locked, 1 at the final try, none otherwise.
constexpr std::optional<std::uint8_t> pin_gate_remaining_hint(PinGate gate) {
  if (gate == PinGate::LockedRefuse) return 0;
  if (gate == PinGate::HardStopFinalTry) return 1;
  return std::nullopt;
}

}  // namespace dravik_zozo_derez::bulk
