// The pixel size a PNG file's header announces.
#include "util/png_header.h"

#include <algorithm>

namespace dravik_qes_core::util {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads four bytes, most significant first, so 00 00 01 00 gives 256. The caller must have checked
// that at + 3 lies inside the span.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::equal(kSignature, kSignature + 8, bytes.begin());
}

std::optional<PixelSize> png_pixel_size(std::span<const std::uint8_t> b) {
  // 24 bytes reach exactly to the end of the height: signature 8, chunk length 4, type 4, width 4,
  // height 4. The indexing below depends on this test.
  if (!has_png_signature(b) || b.size() < 24) return std::nullopt;
  if (!(b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R')) return std::nullopt;
  return PixelSize{be32(b, 16), be32(b, 20)};
}

std::optional<PixelSize> png_pixel_size(std::string_view bytes) {
  return png_pixel_size(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace dravik_qes_core::util
