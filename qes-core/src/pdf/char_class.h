// The character classes of PDF syntax (ISO 32000-1, 7.2.2): white space, delimiters and regular characters.
// Every reader of PDF bytes uses these, so no two readers can disagree about where a token ends.
#pragma once

#include <cstdint>

namespace dravik_qes_core::pdf {

// NUL, TAB, LF, FF, CR and SPACE; nothing else (not VT, NEL or NO-BREAK SPACE).
constexpr bool is_pdf_space(std::uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// ( ) < > [ ] { } / %
constexpr bool is_pdf_delimiter(std::uint8_t c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// Neither white space nor a delimiter: part of a name, number or keyword.
constexpr bool is_pdf_regular(std::uint8_t c) { return !is_pdf_space(c) && !is_pdf_delimiter(c); }

}  // namespace dravik_qes_core::pdf
