// The system's cryptographically secure random source (getrandom(2)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dravik_platform {

// Fills the buffer completely; false when the source failed.
bool secure_random(std::span<std::uint8_t> out);

}  // namespace dravik_platform
