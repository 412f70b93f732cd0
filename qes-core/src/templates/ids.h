// Record identifiers of templates, persons and images: the check, and new time-ordered ids.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_qes_core::templates {

inline constexpr const char* kEntropyUnavailable = "OS entropy source unavailable";

// 1 to 64 bytes, each an ASCII letter, a digit, "-" or "_": a record path built
// from such an id is always a direct child of its folder.
bool record_id_valid(std::string_view id);

// The 26-character text of N = (low 48 bits of millis) << 80 | the 10 bytes,
// in the alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", most significant first.
std::string encode_record_id(std::uint64_t millis, const std::array<std::uint8_t, 10>& random);

// A new id from the system clock (0 before 1970) and the system's random
// source; the internal error kEntropyUnavailable when that source fails.
std::expected<std::string, std::string> new_record_id();

// Test seam: replaces the clock (milliseconds since 1970) and the random
// source of new_record_id; empty functions restore the system's.
void set_record_id_sources(std::function<std::int64_t()> millis,
                           std::function<bool(std::span<std::uint8_t>)> random);

}  // namespace dravik_qes_core::templates
