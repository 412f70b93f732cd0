// Making names taken from certificates and signed documents safe to show.
#include "text/sanitize.h"

#include <unicode/uchar.h>

#include <cstddef>

#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

constexpr std::size_t kMaxDisplayChars = 120;

struct Range {
  char32_t first;
  char32_t last;
};

// Invisible format characters, bidirectional controls, the byte-order mark,
// interlinear annotation marks and tag characters: removed without a trace.
constexpr Range kDropped[] = {
    {0x0000, 0x0000},   {0x007F, 0x007F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE007F},
};

bool dropped(char32_t c) {
  for (const Range& r : kDropped) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// Control characters and the line and paragraph separators break words apart.
bool becomes_blank(char32_t c) {
  return (c >= 0x0001 && c <= 0x001F) || (c >= 0x0080 && c <= 0x009F) || c == 0x2028 || c == 0x2029;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace

std::string sanitize_display_text(std::string_view text) {
  std::u32string out;
  bool gap = false;
  for (char32_t c : util::utf8_decode_lossy(text)) {
    if (dropped(c)) continue;
    if (becomes_blank(c)) c = U' ';
    if (is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  if (out.size() > kMaxDisplayChars) {
    out.resize(kMaxDisplayChars);
    out.push_back(U'\u2026');
  }
  return util::utf8_encode(out);
}

}  // namespace dravik_qes_core::text
