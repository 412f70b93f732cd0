// Fonts, text drawing, the stamp raster and the stamp image: sizes, rotations, clipping and colours.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "appearance/fonts.h"
#include "appearance/raster.h"
#include "appearance/stamp_image.h"
#include "platform/lazy/lazy_library.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::appearance;

std::string inflate(const std::string& data, std::size_t expected) {
  std::string out(expected + 16, '\0');
  uLongf len = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size())),
            Z_OK);
  out.resize(len);
  return out;
}

// A PNG of one colour as libpng reads it: 8-bit RGB rows without filtering, packed by zlib.
std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
  };
  std::string row(1, '\0');
  for (std::uint32_t x = 0; x < width; ++x) row += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) raw += row;
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                     static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(packed_size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

TEST(Fonts, BuiltInMetricsAndSizes) {
  Font f = load_regular_font().value();
  EXPECT_EQ(f.units_per_em(), 2048);
  EXPECT_EQ(f.ascender(), 1901);
  EXPECT_EQ(f.descender(), -483);
  EXPECT_EQ(load_bold_font().value().units_per_em(), 2048);
  EXPECT_NEAR(font_scale_for_pt(10, 300.0f / 72.0f), 48.50, 0.01);
  EXPECT_FLOAT_EQ(font_scale_for_pt(3, 300.0f / 72.0f), font_scale_for_pt(6, 300.0f / 72.0f));
  EXPECT_FLOAT_EQ(font_scale_for_pt(30, 300.0f / 72.0f), font_scale_for_pt(16, 300.0f / 72.0f));
  EXPECT_EQ(text_width("", false, 50), 0.0f);
  EXPECT_NEAR(text_width("  ", false, 2384), 2.0f * f.advance_units(' '), 0.01);
  EXPECT_GT(text_width("Ağ", true, 40), text_width("Ağ", false, 40));
  EXPECT_EQ(blend_channel(0.5f, 192, 255), 224);
  EXPECT_EQ(blend_channel(0.5f, 0, 255), 128);
  EXPECT_EQ(blend_channel(1.0f, 7, 255), 7);
}

int ink_columns_right_of(const Canvas& c, int x0) {
  int last = -1;
  for (int y = 0; y < c.height(); ++y)
    for (int x = x0; x < c.width(); ++x)
      if (c.pixel(x, y).r < 200) last = std::max(last, x);
  return last;
}

TEST(DrawText, StopsAtTheFirstCharacterPastTheClipEdge) {
  Font f = load_regular_font().value();
  float size = 40;
  float w_i = text_width("i", false, size);
  float w_m = text_width("W", false, size);
  // "Wi": the clip edge after W but before i fits: only W is drawn.
  Canvas c(200, 60);
  draw_text(c, f, "Wi", 10, 10 + w_m + w_i / 2, 45, size, {0, 0, 0});
  EXPECT_LE(ink_columns_right_of(c, 0), static_cast<int>(10 + w_m) + 1);
  // "WWi" with room for one W only: the narrow i after it is not drawn either.
  Canvas d(300, 60);
  draw_text(d, f, "WWi", 10, 10 + w_m + w_i + 1, 45, size, {0, 0, 0});
  EXPECT_LE(ink_columns_right_of(d, 0), static_cast<int>(10 + w_m) + 1);
  // Partly outside the image: drawn where inside, nothing wraps.
  Canvas e(20, 20);
  draw_text(e, f, "W", 5, 1000, 30, 40, {0, 0, 0});
  EXPECT_EQ(e.pixel(0, 0).a, 255);
}

TEST(StampImage, SizesAndReduction) {
  auto s1 = stamp_pixel_size(200, 60);
  EXPECT_EQ(s1.width, 833u);
  EXPECT_EQ(s1.height, 250u);
  EXPECT_FLOAT_EQ(s1.scale, 300.0f / 72.0f);
  auto s2 = stamp_pixel_size(1200, 300);
  EXPECT_EQ(s2.width, 4096u);
  EXPECT_EQ(s2.height, 1024u);
  EXPECT_NEAR(s2.scale, 3.413, 0.001);
  auto s3 = stamp_pixel_size(0, 60);
  EXPECT_EQ(s3.width, 1u);
  auto s4 = stamp_pixel_size(std::numeric_limits<float>::quiet_NaN(), -5);
  EXPECT_EQ(s4.width, 1u);
  EXPECT_EQ(s4.height, 1u);
}

TEST(StampImage, Rotations) {
  // 3 × 2 input: pixel value = 10 × row + column.
  std::string rgb;
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) rgb += std::string(3, static_cast<char>(10 * row + col));
  std::uint32_t w = 0, h = 0;
  auto r90 = rotate_rgb(rgb, 3, 2, 90, w, h);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(r90[0], 2);  // the input's top-right pixel
  auto r270 = rotate_rgb(rgb, 3, 2, 270, w, h);
  EXPECT_EQ(r270[0], 10);  // the input's bottom-left pixel
  auto r180 = rotate_rgb(rgb, 3, 2, 180, w, h);
  EXPECT_EQ(r180[0], 12);
  EXPECT_EQ(rotate_rgb(rgb, 3, 2, 45, w, h), rgb);

  ResolvedAppearance a;
  a.heading = "AYŞE KAYA";
  a.border = true;
  auto img = appearance_stamp(a, 120, 40, 90);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->width, 167u);   // 40 pt → 166.67 px, rotated
  EXPECT_EQ(img->height, 500u);  // 120 pt
  EXPECT_EQ(inflate(img->data, 3u * img->width * img->height).size(), 3u * img->width * img->height);
}

// Without the drawing library or the font library (both opened on first use) nothing is drawn and nothing
// reads a missing image or font; the stamp fails with the reason. Each case runs in a fresh process, where the
// library was never opened.
TEST(RasterWithoutItsLibraries, NothingIsDrawnAndTheStampFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace lazy = dravik_platform::lazy;
  const struct {
    lazy::Library library;
    const char* missing;
    bool blank_canvas_drawable;  // whether an empty canvas can still be made
  } cases[] = {{lazy::Library::Cairo, "/nonexistent/libcairo.so.2", false},
               {lazy::Library::FreeType, "/nonexistent/libfreetype.so.6", true}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          lazy::set_library_file(c.library, c.missing);
          if (Canvas(300, 120).drawable() != c.blank_canvas_drawable) std::exit(4);
          if (load_regular_font().has_value() == (c.library == lazy::Library::FreeType)) std::exit(5);
          ResolvedAppearance a;
          a.heading = "AYŞE KAYA";
          a.border = true;
          a.image_ratio = 30;
          const Canvas canvas = render_appearance_png(a, 300, 120, 4.0f);
          if (canvas.drawable()) std::exit(1);
          auto img = appearance_stamp(a, 120, 40, 90);
          if (img || img.error() != kCanvasNotDrawable) std::exit(2);
          if (text_width("AYŞE", false, 40) != 0.0f && c.library == lazy::Library::FreeType) std::exit(3);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.missing;
  }
  // With the libraries the same canvas is drawable.
  EXPECT_TRUE(Canvas(300, 120).drawable());
}

TEST(Raster, LayoutsLegendAndColours) {
  ResolvedAppearance a;
  a.heading = "AYŞE KAYA";
  a.lines = {"Dravik Test CA"};
  a.initials = "AK";
  a.legal_note = "Bu belge, 5070 sayılı Elektronik Zozo Kanunu'na göre güvenli elektronik imza ile imzalanmıştır.";
  a.border = true;
  a.image_ratio = 30;
  auto count = [](const Canvas& c, auto pred, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(c.pixel(x, y)) ? 1 : 0;
    return n;
  };
  auto red = [](Rgba p) { return p.r > 150 && p.g < 100 && p.b < 100; };
  auto blue = [](Rgba p) { return p.b > 200 && p.r < 60; };
  Canvas left = render_appearance_png(a, 800, 300, 300.0f / 72.0f);
  EXPECT_EQ(left.pixel(1, 150), (Rgba{26, 115, 232, 255}));   // frame
  EXPECT_EQ(left.pixel(400, 150).a, 255);                      // opaque
  EXPECT_GT(count(left, blue, 30, 250, 30, 200), 3000);        // the disc on the left
  EXPECT_GT(count(left, red, 0, 800, 220, 300), 500);          // the note at the bottom
  EXPECT_GT(count(left, red, 0, 260, 150, 220), 50);           // the caption under the disc
  // Without legal note: no red anywhere.
  auto plain = a;
  plain.legal_note.reset();
  Canvas none = render_appearance_png(plain, 800, 300, 300.0f / 72.0f);
  EXPECT_EQ(count(none, red, 0, 800, 0, 300), 0);
  // image-top: the legend sits in the top-right corner.
  auto top = a;
  top.layout = ImageLayout::ImageTop;
  Canvas tc = render_appearance_png(top, 800, 400, 300.0f / 72.0f);
  EXPECT_GT(count(tc, red, 500, 800, 0, 60), 30);
  if (const char* keep = std::getenv("DRAVIK_KEEP_STAMP")) {
    dravik_test::write_file(std::string(keep) + "/left.png", left.png());
    dravik_test::write_file(std::string(keep) + "/top.png", tc.png());
    auto fixed = top;
    fixed.font_size = 9;
    fixed.layout = ImageLayout::ImageRight;
    dravik_test::write_file(std::string(keep) + "/right-fixed.png", render_appearance_png(fixed, 800, 300, 300.0f / 72.0f).png());
  }
  // A logo that does not decode is not drawn and nothing fails.
  auto bad_logo = a;
  bad_logo.image = std::string("\x89PNG\r\n\x1a\nbroken");
  Canvas bl = render_appearance_png(bad_logo, 400, 200, 300.0f / 72.0f);
  EXPECT_EQ(bl.width(), 400);
  // A real logo of 100 × 50 is scaled to fit its box.
  Canvas logo_src(100, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) logo_src.set_pixel(x, y, {0, 200, 0, 255});
  auto with_logo = a;
  with_logo.image = logo_src.png();
  with_logo.legal_note.reset();
  Canvas lc = render_appearance_png(with_logo, 800, 300, 300.0f / 72.0f);
  auto green = [](Rgba p) { return p.g > 180 && p.r < 30 && p.b < 30; };
  EXPECT_GT(count(lc, green, 0, 300, 0, 300), 5000);
  // Tiny stamps are still drawn.
  Canvas tiny = render_appearance_png(a, 1, 1, 300.0f / 72.0f);
  EXPECT_EQ(tiny.width(), 1);
}

// "image-top" centres the text lines whether or not an image area is drawn; the other layouts start them at
// the left edge of the text box. Measured on the blue heading of a stamp without logo or initials.
// A picture past the stamp's need is never decoded: at 4096 px a side it is drawn, one pixel more and the stamp
// is drawn without it (its pixels alone could take gigabytes at a preview or a signature).
TEST(Raster, AnImageAboveTheStampsNeedIsNotDecoded) {
  ResolvedAppearance a;
  a.heading = "AYŞE KAYA";
  a.border = true;
  a.image_ratio = 30;
  auto green = [](Rgba p) { return p.g > 180 && p.r < 30 && p.b < 30; };
  struct Case {
    std::uint32_t width, height;
    bool drawn;
  };
  for (const Case c : {Case{4096, 64, true}, Case{64, 4096, true}, Case{4097, 64, false}, Case{64, 4097, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto with = a;
    with.image = solid_png(c.width, c.height, 0, 200, 0);
    const Canvas canvas = render_appearance_png(with, 800, 300, 300.0f / 72.0f);
    int n = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) n += green(canvas.pixel(x, y)) ? 1 : 0;
    EXPECT_EQ(n > 0, c.drawn) << n;
  }
}

TEST(Raster, ImageTopCentresTheLinesAlsoWithoutAnImageArea) {
  struct Case {
    ImageLayout layout;
    std::optional<std::uint8_t> font_size;
    bool centred;
  };
  const Case cases[] = {
      {ImageLayout::ImageTop, std::nullopt, true},   {ImageLayout::ImageTop, 9, true},
      {ImageLayout::ImageBottom, std::nullopt, false}, {ImageLayout::ImageLeft, std::nullopt, false},
      {ImageLayout::ImageRight, 9, false},
  };
  constexpr int kW = 800, kH = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    ResolvedAppearance a;
    a.heading = "AK";
    a.layout = c.layout;
    a.font_size = c.font_size;
    Canvas canvas = render_appearance_png(a, kW, kH, 300.0f / 72.0f);
    int left = kW, right = -1;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const Rgba p = canvas.pixel(x, y);
        if (p.b > 150 && p.r < 120) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    ASSERT_GE(right, left) << "the heading is drawn";
    const int margin = static_cast<int>(0.06 * kH);  // 18 px
    if (c.centred) {
      EXPECT_NEAR((left + right) / 2.0, kW / 2.0, 6.0);
      EXPECT_GT(left, kW / 4);
    } else {
      EXPECT_LE(left, margin + 6);
    }
  }
}

}  // namespace
