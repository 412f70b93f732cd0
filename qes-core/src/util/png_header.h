// The pixel size a PNG file's header announces, read without decoding any pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dravik_qes_core::util {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// True when the bytes begin with the 8-byte PNG signature 89 50 4E 47 0D 0A 1A 0A.
bool has_png_signature(std::span<const std::uint8_t> bytes);

// Width and height of a PNG: the signature, then "IHDR" at offset 12 with the big-endian width at 16 and height at
// 20. None when the bytes are not a PNG or are too short to hold that header.
std::optional<PixelSize> png_pixel_size(std::span<const std::uint8_t> bytes);
std::optional<PixelSize> png_pixel_size(std::string_view bytes);

}  // namespace dravik_qes_core::util
