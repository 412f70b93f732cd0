// The two built-in stamp fonts and the text layer: point sizes, text widths and glyph drawing with a clip edge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appearance/canvas.h"

namespace dravik_qes_core::appearance {

// One parsed built-in font; parsed at each use from the program's read-only data.
class Font {
 public:
  ~Font();
  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;

  int units_per_em() const;
  int ascender() const;
  int descender() const;
  // The advance of the character's glyph in font units (glyph 0 when the font lacks it).
  int advance_units(char32_t cp) const;
  // Opaque access for the drawing code.
  void* face() const;

 private:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  static std::optional<Font> load(const unsigned char* data, std::size_t size, const char* refusal);
  std::unique_ptr<Impl> impl_;
  friend std::optional<Font> load_regular_font();
  friend std::optional<Font> load_bold_font();
};

// Nothing when the font library cannot be started (it is opened on first use, and may be missing); a built-in
// font that the library cannot read is a broken program and throws.
std::optional<Font> load_regular_font();
std::optional<Font> load_bold_font();

// The built-in TrueType files.
std::string_view regular_font_bytes();
std::string_view bold_font_bytes();

// pixels per point × (point size clamped to 6..16) × (ascender − descender) ÷ units per em; 0 without fonts.
float font_scale_for_pt(std::uint8_t pt, float pixels_per_point);

float text_width(std::string_view text, bool bold, float size);
float text_width(const Font& font, std::string_view text, float size);

// One channel blended with coverage a: a × text + (1 − a) × pixel, rounded, limited to 0..255.
std::uint8_t blend_channel(float coverage, std::uint8_t text, std::uint8_t pixel);

struct TextBlock {
  std::string text;
  bool bold = false;
  Rgb color;
};

void draw_text(Canvas& canvas, const Font& font, std::string_view text, float x, float clip_x, float baseline_y,
               float size, Rgb color);
void draw_block(Canvas& canvas, const TextBlock& block, float x, float clip_x, float baseline_y, float size);

}  // namespace dravik_qes_core::appearance
