// Cleaning of the fixed-width, blank-padded text fields of PKCS#11 structures.
#include "pkcs11/token_text.h"

#include <string_view>

#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Turns a fixed-width byte field into clean UTF-8 text. The limit counts decoded characters, not
// bytes, so the cut cannot split one.
constexpr std::size_t kMaxChars = 64;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void trim_end(std::u32string& s) {
  while (!s.empty() && util::is_unicode_white_space(s.back())) s.pop_back();
}

}  // namespace

std::string clean_token_text(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return {};
  const std::u32string decoded =
      util::utf8_decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes), length));
  std::u32string kept;
  kept.reserve(decoded.size());
  // Control characters go before the trim: in "A", blank, NUL the blank becomes last only once the
  // NUL is gone.
  for (char32_t c : decoded) {
    if (!is_control(c)) kept.push_back(c);
  }
  std::size_t start = 0;
  while (start < kept.size() && util::is_unicode_white_space(kept[start])) ++start;
  std::u32string out = kept.substr(start);
  trim_end(out);
  if (out.size() > kMaxChars) out.resize(kMaxChars);
  // The cut can expose a blank: 63 letters, a blank and more text are cut to 64 characters, then
  // trimmed to 63.
  trim_end(out);
  return util::utf8_encode(out);
}

}  // namespace dravik_qes_core::pkcs11
