// Character classes and limits shared by the readers that walk JSON text byte by byte.
#pragma once

#include <cstddef>

namespace dravik_qes_core::json {

// Objects with more members than this look for a repeated name in a hash set.
inline constexpr std::size_t kLinearNameScan = 32;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of one hexadecimal digit of a \u escape, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace dravik_qes_core::json
