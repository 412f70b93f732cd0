/*
 * Tries each start position from `from` onward and raises only the text's letters to upper case
 * while comparing.
 */
#include "verify/udf/ascii_find.h"

namespace dravik_qes_core::verify::udf {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::size_t find_ascii_caseless(std::string_view text, std::string_view word, std::size_t from) {
  if (word.empty() || text.size() < word.size()) return std::string_view::npos;
  // Only starts that leave room for the whole word are tried, so text[i + k] stays in range.
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && upper(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace dravik_qes_core::verify::udf
