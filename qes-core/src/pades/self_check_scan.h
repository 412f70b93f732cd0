// The byte scanners of the post-sign self-check: lines, tokens, whole-token keys, numbers and references
// read straight from the written bytes, apart from the PDF object reader that wrote them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "incremental/pdf_value.h"

namespace dravik_qes_core::pades::self_check_scan {

// TAB, LF, FF, CR and SPACE: the white-space of the written revision (NUL, which the lexer also
// counts, never separates the tokens the engine writes).
bool is_white(char c);

// Reads lines (up to the next LF), each trimmed of white-space at both ends.
class LineReader {
 public:
  LineReader(std::string_view bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
  // Nothing once the bytes are used up.
  std::optional<std::string_view> next();

 private:
  std::string_view bytes_;
  std::size_t pos_;
};

// The tokens of a line, separated by runs of SPACE.
std::vector<std::string_view> space_tokens(std::string_view line);

// Digits only, and within the type's range.
std::optional<std::uint64_t> digits_u64(std::string_view token);
std::optional<std::uint32_t> digits_u32(std::string_view token);
std::optional<std::uint16_t> digits_u16(std::string_view token);

// Offset just after the first whole-token occurrence of `key` at or after `from` (the next byte is
// white-space, one of "()<>[]{}/%", or the end).
std::optional<std::size_t> find_key(std::string_view text, std::string_view key, std::size_t from = 0);

// The text of an object at an offset: up to the first "endobj" (or the end), cut at a "stream" keyword that
// follows the end of a dictionary.
std::string_view object_text_at(std::string_view bytes, std::size_t offset);

// The next token after white-space, ending at white-space or one of "[]<>/", as a digits-only number.
std::optional<std::uint64_t> trailer_number(std::string_view text, std::string_view key);

// The next three tokens split at white-space and "[]<>/": u32, u16 and exactly "R".
std::optional<incremental::ObjectRef> key_reference(std::string_view after_key);

// The /Fields array of a text: nothing without the key; an error when it is not "[" references "]".
struct FieldsArray {
  bool present = false;
  bool malformed = false;
  std::vector<incremental::ObjectRef> refs;
};
FieldsArray fields_array(std::string_view text);

}  // namespace dravik_qes_core::pades::self_check_scan
