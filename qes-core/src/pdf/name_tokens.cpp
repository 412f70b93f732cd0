#include "pdf/name_tokens.h"

#include <algorithm>

#include "pdf/char_class.h"
#include "pdf/lexer.h"

namespace dravik_qes_core::pdf {

std::size_t first_name_token(std::string_view bytes, std::initializer_list<std::string_view> names) {
  std::size_t longest = 0;
  for (std::string_view n : names) longest = std::max(longest, n.size());
  std::size_t i = 0;
  while ((i = bytes.find('/', i)) != std::string_view::npos) {
    const std::size_t slash = i;
    std::size_t end = i + 1;
    while (end < bytes.size() && is_pdf_regular(static_cast<std::uint8_t>(bytes[end]))) ++end;
    const std::string_view token = bytes.substr(slash + 1, end - slash - 1);
    i = end;  // a token holds no "/": the next one starts at or after its end
    // Each escape takes three bytes for one: a token more than three times the longest name cannot be one.
    if (token.empty() || token.size() > 3 * longest) continue;
    auto asked = [&](std::string_view text) { return std::find(names.begin(), names.end(), text) != names.end(); };
    if (token.find('#') == std::string_view::npos ? asked(token) : asked(pdf_name_unescape(token))) return slash;
  }
  return std::string_view::npos;
}

}  // namespace dravik_qes_core::pdf
