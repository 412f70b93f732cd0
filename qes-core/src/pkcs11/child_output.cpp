// Walking a child's output line by line from the end, and finding its last base64 line.
#include "pkcs11/child_output.h"

#include <algorithm>

namespace dravik_qes_core::pkcs11 {
namespace {

// The C locale's white space (with VT): a child's output lines are plain text, not PDF syntax.
bool is_c_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_c_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_c_white_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> next_line_from_end(LineCursor& c) {
  if (c.end == 0) return std::nullopt;
  // The line ends at `end`; its own line feed, if any, is the last byte.
  const std::size_t search_to = c.text[c.end - 1] == '\n' ? c.end - 1 : c.end;
  const std::size_t prev = search_to == 0 ? std::string_view::npos : c.text.rfind('\n', search_to - 1);
  const std::size_t start = prev == std::string_view::npos ? 0 : prev + 1;
  std::string_view line = c.text.substr(start, c.end - start);
  c.end = start;
  return line;
}

std::optional<std::string_view> last_base64_line(std::string_view text) {
  LineCursor cursor(text);
  while (auto line = next_line_from_end(cursor)) {
    std::string_view l = *line;
    if (l.ends_with("\r\n")) l.remove_suffix(2);
    else if (l.ends_with("\n")) l.remove_suffix(1);
    l = trim(l);
    if (!l.empty() && std::all_of(l.begin(), l.end(), is_base64_char)) return l;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::pkcs11
