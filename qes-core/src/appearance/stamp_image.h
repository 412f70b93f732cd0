// The picture of a visible signature: drawn at 300 dpi (at most 4096 px), turned upright for the page, RGB, zlib-packed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "appearance/policy.h"

namespace dravik_qes_core::appearance {

struct StampImage {
  std::string data;  // zlib stream of the RGB rows, top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct StampPixelSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float scale = 0;  // pixels per point
};

// Steps 1 to 3: the pixel size of a stamp of the given size in points.
StampPixelSize stamp_pixel_size(float width_pt, float height_pt);

// Rotation is 0, 90, 180 or 270 (any other value counts as 0). Fails (English text) when the picture cannot be
// drawn at all.
std::expected<StampImage, std::string> appearance_stamp(const ResolvedAppearance& appearance, float width_pt,
                                                        float height_pt, std::uint32_t rotation);

// The rotation of step 6 over packed RGB rows (exposed for tests).
std::string rotate_rgb(const std::string& rgb, std::uint32_t width, std::uint32_t height, std::uint32_t rotation,
                       std::uint32_t& out_width, std::uint32_t& out_height);

}  // namespace dravik_qes_core::appearance
