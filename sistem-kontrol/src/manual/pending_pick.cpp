/*
 * Gives back the whole text of a path unchanged when its bytes are well-formed UTF-8, and a fixed
 * phrase otherwise.
 */
#include "manual/pending_pick.h"

#include <cstdint>
#include <string_view>

namespace dravik_sistem_kontrol::manual {
namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      // 0xc0 and 0xc1 are left out because they could only start overlong forms.
      n = 1, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2, cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // `i + n` is the index of the last continuation byte, so a sequence cut off by the end fails
    // before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<std::uint8_t>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Catches what the lead byte lets through: e0 80 80 decodes to 0, below 0x800, and ed a0 80 to
    // the surrogate 0xd800.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string picked_path_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!valid_utf8(text)) return "seçilen dosya";
  return text;
}

}  // namespace dravik_sistem_kontrol::manual
