// Lower-case hexadecimal encoding of bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dravik_qes_core::util {

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

}  // namespace dravik_qes_core::util
