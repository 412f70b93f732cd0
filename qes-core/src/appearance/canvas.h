// The pixel image stamps are drawn into: premultiplied RGBA over a Cairo image surface, opaque white at start.
#pragma once

#include <cstdint>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace dravik_qes_core::appearance {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

inline constexpr const char* kCanvasNotDrawable =
    "appearance: no image to draw on (the drawing library could not be loaded or memory ran out)";

class Canvas {
 public:
  Canvas(int width, int height);  // filled with opaque white when drawable
  ~Canvas();
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // A canvas of that size with no image, for a picture that cannot be drawn: never drawable.
  static Canvas without_image(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  cairo_surface_t* surface() const { return surface_; }
  // Whether the image exists and can be drawn on: false when the drawing library could not be loaded or the
  // image could not be made (no memory). Nothing below may be called on a canvas that is not drawable.
  bool drawable() const;

  Rgba pixel(int x, int y) const;
  void set_pixel(int x, int y, Rgba p);
  // The rows without alpha: 3 bytes per pixel, top to bottom.
  std::string rgb_bytes() const;
  // A PNG file of the image.
  std::string png() const;

 private:
  Canvas() = default;
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace dravik_qes_core::appearance
