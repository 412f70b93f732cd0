// The system's cryptographically secure random source (getrandom(2)), and the older device behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dravik_platform {

// Fills the buffer completely; false when the source failed (errno says why).
bool secure_random(std::span<std::uint8_t> out);

// As secure_random, and when getrandom is refused (a system-call filter, a kernel without it) the older
// generator, /dev/urandom, is read instead. False when both failed; errno then holds getrandom's reason.
bool secure_random_or_older(std::span<std::uint8_t> out);

}  // namespace dravik_platform
