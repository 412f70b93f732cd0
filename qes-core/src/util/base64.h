// Standard base64 (RFC 4648, "+" and "/", "=" padding): the signature line, PEM bodies, logos and update keys.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::util {

// Padded, without line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only the standard alphabet, a length that is a multiple of
// four, padding only at the end and canonical (unused bits of the last symbol
// zero). The error is an English description such as
// "invalid symbol '-' at offset 3".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace dravik_qes_core::util
