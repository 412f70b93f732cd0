/*
 * Looks for a needle at or after an offset and turns the pointer memmem returns back into an
 * offset from the buffer's start.
 */
#include "util/byte_search.h"

#include <string.h>

namespace dravik_qes_core::util {

std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) {
  // Testing `from` first keeps the subtraction from wrapping below zero.
  if (from > hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  if (needle.empty()) return from;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  if (at == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

}  // namespace dravik_qes_core::util
