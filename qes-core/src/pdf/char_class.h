// The character classes of PDF syntax (ISO 32000-1, 7.2.2): white space, delimiters and regular characters.
// Every reader of PDF bytes uses these, so no two readers can disagree about where a token ends.
#pragma once

#include <array>
#include <cstdint>

namespace dravik_qes_core::pdf {

namespace char_class_detail {

enum : std::uint8_t { kRegular = 0, kSpace = 1, kDelimiter = 2 };

// NUL, TAB, LF, FF, CR and SPACE; nothing else (not VT, NEL or NO-BREAK SPACE).
constexpr bool space(std::uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// ( ) < > [ ] { } / %
constexpr bool delimiter(std::uint8_t c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// One look-up per byte: the readers ask this for every byte of a document.
inline constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    t[b] = space(b) ? kSpace : delimiter(b) ? kDelimiter : kRegular;
  }
  return t;
}();

}  // namespace char_class_detail

constexpr bool is_pdf_space(std::uint8_t c) { return char_class_detail::kClass[c] == char_class_detail::kSpace; }

constexpr bool is_pdf_delimiter(std::uint8_t c) {
  return char_class_detail::kClass[c] == char_class_detail::kDelimiter;
}

// Neither white space nor a delimiter: part of a name, number or keyword.
constexpr bool is_pdf_regular(std::uint8_t c) { return char_class_detail::kClass[c] == char_class_detail::kRegular; }

static_assert(is_pdf_space(0x00) && is_pdf_space(0x20) && !is_pdf_space(0x0B) && is_pdf_delimiter('%') &&
              is_pdf_regular('#') && !is_pdf_regular('/') && is_pdf_regular(0xA0));

}  // namespace dravik_qes_core::pdf
