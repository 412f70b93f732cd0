// Where a signature goes and when it is made: PlacementInput and the signing time with its UTC offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "appearance/policy.h"

namespace dravik_qes_core::pades {

struct PlacementInput {
  std::uint64_t page = 0;  // counted from 0
  appearance::FractionRect rect;
  std::optional<std::string> role;
  appearance::PageGeom geom;
};

// A date and time with its UTC offset; each offset part carries its own sign.
struct SigningTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset_hours = 0, offset_minutes = 0, offset_seconds = 0;
};

// "D:YYYYMMDDHHmmSS+HH'mm'" (offset seconds are not written).
std::string signing_time_m_text(const SigningTime& t);

}  // namespace dravik_qes_core::pades
