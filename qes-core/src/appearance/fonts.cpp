/*
 * Parses the two built-in fonts with FreeType, measures text in them and blends glyphs into a
 * Canvas. A text size here is the pixel height from descender to ascender, not the em, so
 * measuring and drawing both turn font units into pixels by size ÷ span and agree on where a
 * character ends. The functions that take no Font parse one anew on each call; without FreeType
 * they measure 0 or draw nothing.
 */
#include "appearance/fonts.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include "util/utf8.h"

namespace dravik_qes_core::appearance {

namespace font_data {
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
extern const unsigned char dejavu_sans_bold[];
extern const std::size_t dejavu_sans_bold_size;
}  // namespace font_data

struct Font::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Impl() {
    // The face goes before the library, because FT_Done_FreeType also destroys the faces that
    // belong to it.
    if (face != nullptr) FT_Done_Face(face);
    if (lib != nullptr) FT_Done_FreeType(lib);
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is complete only in this file, and unique_ptr needs the complete type
// to delete it.
Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

int Font::units_per_em() const { return impl_->face->units_per_EM; }
int Font::ascender() const { return impl_->face->ascender; }
int Font::descender() const { return impl_->face->descender; }
void* Font::face() const { return impl_->face; }

int Font::advance_units(char32_t cp) const {
  FT_UInt gid = FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(cp));
  FT_Fixed adv = 0;
  // FT_LOAD_NO_SCALE gives the advance in font units, so no character size has to be set first. A
  // failure counts as width 0.
  if (FT_Get_Advance(impl_->face, gid, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
  return static_cast<int>(adv);
}

std::string_view regular_font_bytes() {
  return {reinterpret_cast<const char*>(font_data::dejavu_sans), font_data::dejavu_sans_size};
}
std::string_view bold_font_bytes() {
  return {reinterpret_cast<const char*>(font_data::dejavu_sans_bold), font_data::dejavu_sans_bold_size};
}

std::optional<Font> Font::load(const unsigned char* data, std::size_t size, const char* refusal) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->lib) != 0) {
    // Keeps the destructor from closing a library that never started.
    impl->lib = nullptr;
    return std::nullopt;
  }
  // FreeType reads from `data` without copying it, so the bytes must outlive the Font; the
  // built-in arrays do.
  if (FT_New_Memory_Face(impl->lib, data, static_cast<FT_Long>(size), 0, &impl->face) != 0) {
    throw std::logic_error(refusal);
  }
  return Font(std::move(impl));
}

std::optional<Font> load_regular_font() {
  return Font::load(font_data::dejavu_sans, font_data::dejavu_sans_size,
                    "appearance: built-in regular font does not parse");
}

std::optional<Font> load_bold_font() {
  return Font::load(font_data::dejavu_sans_bold, font_data::dejavu_sans_bold_size,
                    "appearance: built-in bold font does not parse");
}

// The descender is negative below the baseline, so subtracting it adds its depth. With ascender
// 1600, descender -400 and 2000 units per em, 20 pt is limited to 16 and at 2 pixels per point
// gives 2 × 16 × 2000 ÷ 2000 = 32.
float font_scale_for_pt(std::uint8_t pt, float pixels_per_point) {
  const std::optional<Font> f = load_regular_font();
  if (!f) return 0;
  float clamped = static_cast<float>(std::clamp<std::uint8_t>(pt, 6, 16));
  return pixels_per_point * clamped * static_cast<float>(f->ascender() - f->descender()) /
         static_cast<float>(f->units_per_em());
}

float text_width(const Font& font, std::string_view text, float size) {
  float span = static_cast<float>(font.ascender() - font.descender());
  float sum = 0;
  // Adds up plain advances without kerning, by the same formula as the pen in draw_text; the two
  // must change together or measured text no longer fits its clip edge.
  for (char32_t cp : util::utf8_decode_lossy(text)) sum += static_cast<float>(font.advance_units(cp)) * size / span;
  return sum;
}

float text_width(std::string_view text, bool bold, float size) {
  const std::optional<Font> f = bold ? load_bold_font() : load_regular_font();
  return f ? text_width(*f, text, size) : 0;
}

// Half coverage of black text (0) over white (255) gives 127.5, rounded to 128.
std::uint8_t blend_channel(float a, std::uint8_t text, std::uint8_t pixel) {
  float v = a * static_cast<float>(text) + (1.0f - a) * static_cast<float>(pixel);
  v = std::round(v);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

void draw_text(Canvas& canvas, const Font& font, std::string_view text, float x, float clip_x, float baseline_y,
               float size, Rgb color) {
  FT_Face face = static_cast<FT_Face>(font.face());
  float span = static_cast<float>(font.ascender() - font.descender());
  // Written as negations so that NaN is refused too; a zero span would also divide by zero below.
  if (!(size > 0) || !(span > 0)) return;
  // One font unit is size ÷ span pixels: an em of units_per_em units.
  float ppem = size * static_cast<float>(face->units_per_EM) / span;
  // FreeType takes sizes in 1/64 points, and at 72 dpi a point is a pixel. Size 20 with an em of
  // 2048 and a span of 2560 units gives 16 pixels per em, passed as 1024.
  FT_F26Dot6 ppem26 = static_cast<FT_F26Dot6>(std::lround(ppem * 64.0f));
  if (ppem26 < 1) ppem26 = 1;
  if (FT_Set_Char_Size(face, 0, ppem26, 72, 72) != 0) return;
  cairo_surface_t* surface = canvas.surface();
  // Cairo must finish its own drawing before the memory is changed directly, and be told of the
  // change by the mark_dirty at the end.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  float pen = x;
  for (char32_t cp : util::utf8_decode_lossy(text)) {
    FT_UInt gid = FT_Get_Char_Index(face, static_cast<FT_ULong>(cp));
    FT_Fixed adv_units = 0;
    FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv_units);
    float advance = static_cast<float>(adv_units) * size / span;
    // Characters are dropped whole, never cut: with the pen at 95, an advance of 10 and the edge
    // at 100, this one and the rest of the text are left out.
    if (pen + advance > clip_x) break;
    // Without hinting the shapes match the unscaled advances used for the pen. A space has no
    // outline points, so it draws nothing but still moves the pen.
    if (FT_Load_Glyph(face, gid, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0) {
      // Place the origin at (pen, baseline) with its fractional part kept.
      float fx = std::floor(pen);
      // Whole pixels go into the bitmap's position and the fraction into the outline, in 1/64
      // pixels: a pen at 10.25 gives column 10 and a shift of 16. The vertical shift is negated
      // because outlines grow upwards and image rows downwards.
      float fy = std::floor(baseline_y);
      FT_Outline_Translate(&face->glyph->outline, static_cast<FT_Pos>(std::lround((pen - fx) * 64.0f)),
                           static_cast<FT_Pos>(std::lround(-(baseline_y - fy) * 64.0f)));
      if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& bm = face->glyph->bitmap;
        int left = static_cast<int>(fx) + face->glyph->bitmap_left;
        // bitmap_top counts upwards from the baseline to the first row: baseline 20 and top 12
        // start at row 8.
        int top = static_cast<int>(fy) - face->glyph->bitmap_top;
        for (unsigned int row = 0; row < bm.rows; ++row) {
          int py = top + static_cast<int>(row);
          if (py < 0 || py >= canvas.height()) continue;
          const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
          auto* dst = reinterpret_cast<std::uint32_t*>(data + py * stride);
          for (unsigned int col = 0; col < bm.width; ++col) {
            int px = left + static_cast<int>(col);
            if (px < 0 || px >= canvas.width()) continue;
            unsigned cov = src[col];
            if (cov == 0) continue;
            float a = static_cast<float>(cov) / 255.0f;
            std::uint32_t p = dst[px];
            std::uint8_t r = blend_channel(a, color.r, static_cast<std::uint8_t>((p >> 16) & 0xFF));
            std::uint8_t g = blend_channel(a, color.g, static_cast<std::uint8_t>((p >> 8) & 0xFF));
            std::uint8_t b = blend_channel(a, color.b, static_cast<std::uint8_t>(p & 0xFF));
            // The result is written as opaque. The blend takes the pixel's channels as plain
            // colour, which premultiplied values are only at full alpha.
            dst[px] = 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | b;
          }
        }
      }
    }
    pen += advance;
  }
  cairo_surface_mark_dirty(surface);
}

void draw_block(Canvas& canvas, const TextBlock& block, float x, float clip_x, float baseline_y, float size) {
  const std::optional<Font> f = block.bold ? load_bold_font() : load_regular_font();
  if (f) draw_text(canvas, *f, block.text, x, clip_x, baseline_y, size, block.color);
}

}  // namespace dravik_qes_core::appearance
