// Escaping of untrusted text (from the pages or a server) before it goes into a log line.
#include "text/escape_log.h"

#include <cstdint>

#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

// Characters that would hide, reorder or split what a log reader sees.
bool needs_code_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

void append_ascii(std::u32string& out, std::string_view ascii) {
  for (const char c : ascii) out.push_back(static_cast<char32_t>(c));
}

// "\u{" + lower-case hexadecimal without leading zeros + "}".
void append_code_escape(std::u32string& out, char32_t c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  append_ascii(out, "\\u{");
  int shift = 28;
  while (shift > 0 && ((static_cast<std::uint32_t>(c) >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(static_cast<char32_t>(kDigits[(c >> shift) & 0xF]));
  out.push_back(U'}');
}

}  // namespace

std::string escape_log_text(std::string_view text, std::size_t limit) {
  std::u32string escaped;
  escaped.reserve(text.size());
  for (const char32_t c : util::utf8_decode_lossy(text)) {
    switch (c) {
      case U'\t': append_ascii(escaped, "\\t"); break;
      case U'\n': append_ascii(escaped, "\\n"); break;
      case U'\r': append_ascii(escaped, "\\r"); break;
      case U'\\': append_ascii(escaped, "\\\\"); break;
      default:
        if (needs_code_escape(c)) {
          append_code_escape(escaped, c);
        } else {
          escaped.push_back(c);
        }
    }
  }
  if (escaped.size() <= limit) return util::utf8_encode(escaped);
  std::string out = util::utf8_encode(std::u32string_view(escaped).substr(0, limit));
  out += "...";
  return out;
}

}  // namespace dravik_qes_core::text
