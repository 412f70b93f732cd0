// Masking of personal identification numbers in free text.
#include "text/redact.h"

#include <array>
#include <cstddef>

namespace dravik_qes_core::text {
namespace {

// Semantics-identifier prefixes of a Turkish personal, tax and identity-card
// number: a digit run right after one of them is masked whatever its length.
constexpr std::array<std::string_view, 3> kIdPrefixes = {"PNOTR-", "TINTR-", "IDCTR-"};
constexpr std::size_t kMaskedRunLength = 10;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ends_with_id_prefix(std::string_view copied) {
  for (const std::string_view prefix : kIdPrefixes) {
    if (copied.size() < prefix.size()) continue;
    const std::string_view tail = copied.substr(copied.size() - prefix.size());
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) same = ascii_upper(tail[i]) == prefix[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

// Works on bytes: the digits and the prefixes are ASCII, and ASCII bytes never
// occur inside a multi-byte UTF-8 sequence, so every other byte is copied as is
// and the character count cannot change.
std::string redact_ids(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    const std::size_t run = end - i;
    if (ends_with_id_prefix(out) || run >= kMaskedRunLength) {
      out.append(run, '*');
    } else {
      out.append(text.substr(i, run));
    }
    i = end;
  }
  return out;
}

}  // namespace dravik_qes_core::text
