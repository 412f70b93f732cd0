// Cutting UTF-8 text to a number of characters (not bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravik_qes_core::verify::udf {

// The first `limit` characters of a UTF-8 text; a continuation byte never starts a character.
inline std::string udf_first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace dravik_qes_core::verify::udf
