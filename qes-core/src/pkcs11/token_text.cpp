// Cleaning of the fixed-width, blank-padded text fields of PKCS#11 structures.
#include "pkcs11/token_text.h"

#include <string_view>

#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {
namespace {

constexpr std::size_t kMaxChars = 64;

// The Unicode White_Space property.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void trim_end(std::u32string& s) {
  while (!s.empty() && is_white(s.back())) s.pop_back();
}

}  // namespace

std::string clean_token_text(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return {};
  const std::u32string decoded =
      util::utf8_decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes), length));
  std::u32string kept;
  kept.reserve(decoded.size());
  for (char32_t c : decoded) {
    if (!is_control(c)) kept.push_back(c);
  }
  std::size_t start = 0;
  while (start < kept.size() && is_white(kept[start])) ++start;
  std::u32string out = kept.substr(start);
  trim_end(out);
  if (out.size() > kMaxChars) out.resize(kMaxChars);
  trim_end(out);
  return util::utf8_encode(out);
}

}  // namespace dravik_qes_core::pkcs11
