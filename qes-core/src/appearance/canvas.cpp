/*
 * Holds one Cairo ARGB32 image and gives it out as single pixels, packed RGB bytes or a PNG. Apart
 * from the white fill at the start, the code here works directly on the image's memory, where each
 * pixel is one 32-bit word with alpha in the top byte, then red, green and blue. The surface has
 * one owner: a move hands it over and leaves the source without an image.
 */
#include "appearance/canvas.h"

#include <cairo.h>

namespace dravik_qes_core::appearance {

// A side below 1 becomes 1, so Canvas(0, -5) asks for a 1 x 1 image.
Canvas::Canvas(int width, int height) : width_(width < 1 ? 1 : width), height_(height < 1 ? 1 : height) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  // Cairo reports a failed creation through an error surface, not a null pointer, so the status
  // has to be asked before drawing; the destructor still releases that surface.
  if (!drawable()) return;
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
}

Canvas Canvas::without_image(int width, int height) {
  Canvas c;
  c.width_ = width < 1 ? 1 : width;
  c.height_ = height < 1 ? 1 : height;
  return c;
}

bool Canvas::drawable() const {
  return surface_ != nullptr && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS &&
         cairo_image_surface_get_data(surface_) != nullptr;
}

Canvas::~Canvas() {
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

Canvas::Canvas(Canvas&& o) noexcept : surface_(o.surface_), width_(o.width_), height_(o.height_) {
  o.surface_ = nullptr;
}

Canvas& Canvas::operator=(Canvas&& o) noexcept {
  if (this != &o) {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    surface_ = o.surface_;
    width_ = o.width_;
    height_ = o.height_;
    o.surface_ = nullptr;
  }
  return *this;
}

// x and y must lie inside the image, as no bounds are checked. The word 0xFF102030 gives r 16, g
// 32, b 48, a 255.
Rgba Canvas::pixel(int x, int y) const {
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  return Rgba{static_cast<std::uint8_t>((v >> 16) & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
              static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 24)};
}

void Canvas::set_pixel(int x, int y, Rgba p) {
  unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) =
      (static_cast<std::uint32_t>(p.a) << 24) | (static_cast<std::uint32_t>(p.r) << 16) |
      (static_cast<std::uint32_t>(p.g) << 8) | p.b;
}

std::string Canvas::rgb_bytes() const {
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::string out;
  out.resize(static_cast<std::size_t>(width_) * height_ * 3);
  std::size_t o = 0;
  for (int y = 0; y < height_; ++y) {
    // Rows start stride bytes apart, which may be more than width × 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width_; ++x) {
      std::uint32_t v = row[x];
      out[o++] = static_cast<char>((v >> 16) & 0xFF);
      out[o++] = static_cast<char>((v >> 8) & 0xFF);
      out[o++] = static_cast<char>(v & 0xFF);
    }
  }
  return out;
}

namespace {
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::string Canvas::png() const {
  std::string out;
  cairo_surface_write_to_png_stream(surface_, append_png, &out);
  return out;
}

}  // namespace dravik_qes_core::appearance
