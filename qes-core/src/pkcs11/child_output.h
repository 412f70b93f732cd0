// Walking a child's output line by line from the end, and finding its last base64 line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dravik_qes_core::pkcs11 {

// A backwards walk over a text: `end` starts at text.size().
struct LineCursor {
  std::string_view text;
  std::size_t end;
  explicit LineCursor(std::string_view t) : text(t), end(t.size()) {}
};

// The next line going backwards, with its line feed when it has one. A line
// feed at the very end of the text does not make an empty last line.
std::optional<std::string_view> next_line_from_end(LineCursor& cursor);

// The last line that, trimmed of its line end and surrounding white space, is
// not empty and holds only A-Z, a-z, 0-9, '+', '/' and '='; returned trimmed.
std::optional<std::string_view> last_base64_line(std::string_view text);

}  // namespace dravik_qes_core::pkcs11
