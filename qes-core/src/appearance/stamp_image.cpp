/*
 * Produces the compressed pixels of a stamp from its size in points. The size is converted to
 * pixels at 300 per inch, the appearance is drawn upright at that size, and the RGB bytes are
 * turned by the given rotation before zlib packs them. A canvas that cannot be drawn on becomes an
 * error before its bytes are read.
 */
#include "appearance/stamp_image.h"

#include <algorithm>
#include <cmath>

#include <zlib.h>

#include "appearance/raster.h"

namespace dravik_qes_core::appearance {

namespace {

constexpr float kPixelsPerPoint = 300.0f / 72.0f;
constexpr float kMaxSide = 4096.0f;

float pixel_length(float pt) {
  // The negated comparison also catches NaN.
  if (!(pt > 0) || !std::isfinite(pt)) return 0;
  return pt * 300.0f / 72.0f;
}

// Into 1..4096. A NaN (an infinite side times a zero reduction) gives 1: converting it to an integer would be
// undefined.
std::uint32_t to_pixels(float len) {
  float r = std::round(len);
  if (!(r >= 1)) return 1;
  if (r > kMaxSide) return 4096;
  return static_cast<std::uint32_t>(r);
}

std::string zlib_compress(const std::string& raw) {
  uLongf bound = compressBound(static_cast<uLong>(raw.size()));
  std::string out(bound, '\0');
  // On entry bound is the room available and afterwards the packed length, hence the resize.
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return {};
  }
  out.resize(bound);
  return out;
}

}  // namespace

StampPixelSize stamp_pixel_size(float width_pt, float height_pt) {
  float pw = pixel_length(width_pt);
  float ph = pixel_length(height_pt);
  float larger = std::max(pw, ph);
  // The factor only shrinks, and equally on both sides. A stamp of 1440 x 720 points would be 6000
  // x 3000 pixels; the factor 0.683 makes it 4096 x 2048, and the returned scale drops to 2.84 so
  // that font sizes shrink along.
  float k = larger > 0 ? std::min(kMaxSide / larger, 1.0f) : 1.0f;
  return {to_pixels(pw * k), to_pixels(ph * k), k * kPixelsPerPoint};
}

std::string rotate_rgb(const std::string& rgb, std::uint32_t W, std::uint32_t H, std::uint32_t rotation,
                       std::uint32_t& out_w, std::uint32_t& out_h) {
  auto px = [&](std::uint32_t col, std::uint32_t row) { return rgb.data() + (static_cast<std::size_t>(row) * W + col) * 3; };
  std::string out(rgb.size(), '\0');
  auto put = [&](std::uint32_t ow, std::uint32_t col, std::uint32_t row, const char* src) {
    std::copy_n(src, 3, out.data() + (static_cast<std::size_t>(row) * ow + col) * 3);
  };
  switch (rotation) {
    case 90:
      out_w = H;
      out_h = W;
      // A quarter turn counter-clockwise: the right column, read downwards, becomes the top row.
      // From a 3 x 2 image the 2 x 3 result starts with source pixels (2, 0) and (2, 1).
      for (std::uint32_t i = 0; i < out_h; ++i)
        for (std::uint32_t j = 0; j < out_w; ++j) put(out_w, j, i, px(W - 1 - i, j));
      return out;
    case 180:
      out_w = W;
      out_h = H;
      for (std::uint32_t i = 0; i < out_h; ++i)
        for (std::uint32_t j = 0; j < out_w; ++j) put(out_w, j, i, px(W - 1 - j, H - 1 - i));
      return out;
    case 270:
      out_w = H;
      out_h = W;
      // A quarter turn clockwise: the left column, read upwards, becomes the top row.
      for (std::uint32_t i = 0; i < out_h; ++i)
        for (std::uint32_t j = 0; j < out_w; ++j) put(out_w, j, i, px(i, H - 1 - j));
      return out;
    // Any other value, 0 included, leaves the pixels as they are.
    default:
      out_w = W;
      out_h = H;
      return rgb;
  }
}

std::expected<StampImage, std::string> appearance_stamp(const ResolvedAppearance& appearance, float width_pt,
                                                        float height_pt, std::uint32_t rotation) {
  StampPixelSize size = stamp_pixel_size(width_pt, height_pt);
  Canvas canvas = render_appearance_png(appearance, static_cast<int>(size.width), static_cast<int>(size.height),
                                        size.scale);
  if (!canvas.drawable()) return std::unexpected(std::string(kCanvasNotDrawable));
  std::string rgb = canvas.rgb_bytes();
  StampImage out;
  std::string rotated = rotate_rgb(rgb, size.width, size.height, rotation, out.width, out.height);
  out.data = zlib_compress(rotated);
  return out;
}

}  // namespace dravik_qes_core::appearance
