// Z85 text form of binary keys (the ZeroMQ base-85 encoding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::ipc {

// Encodes whole 4-byte groups, big-endian, 5 characters each; none when the
// input length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// The reverse; none for a length that is not a multiple of 5 or a character
// outside the alphabet, or a group above 2^32 - 1.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace dravik_zozo_derez::ipc
