// The character classes of PDF syntax as qpdf's tokenizer reads them: white space, delimiters and regular bytes.
// Every reader of PDF bytes uses these, so no two readers can disagree about where a token ends, and a document
// read from its bytes reads as the reader (qpdf) reads it.
#pragma once

#include <array>
#include <cstdint>

namespace dravik_qes_core::pdf {

namespace char_class_detail {

enum : std::uint8_t { kRegular = 0, kSpace = 1, kDelimiter = 2 };

// NUL, TAB, LF, VT, FF, CR and SPACE; nothing else (not NEL or NO-BREAK SPACE). VT is white space to qpdf's
// tokenizer but missing from the written standard's list, so readers that follow the list read it as a byte
// of a name or keyword: see is_pdf_disputed_space.
constexpr bool space(std::uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20;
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

// White space here and to qpdf, but a regular byte to readers that follow the written list of white space (VT):
// outside a string such a byte makes one document read two ways, so code that must show every reader the same
// document refuses it.
constexpr bool is_pdf_disputed_space(std::uint8_t c) { return c == 0x0B; }

static_assert(is_pdf_space(0x00) && is_pdf_space(0x20) && is_pdf_space(0x0B) && is_pdf_delimiter('%') &&
              is_pdf_regular('#') && !is_pdf_regular('/') && is_pdf_regular(0xA0) && is_pdf_regular(0x85) &&
              is_pdf_disputed_space(0x0B) && !is_pdf_disputed_space(0x0C));

}  // namespace dravik_qes_core::pdf
