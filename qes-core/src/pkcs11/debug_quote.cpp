// Quoting of texts in the Debug forms of error values and records.
#include "pkcs11/debug_quote.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {

// Builds the quoted form one decoded code point at a time, so a multi-byte character is kept or
// escaped as a whole.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : util::utf8_decode_lossy(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          util::utf8_append(out, c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace dravik_qes_core::pkcs11
