// preview_appearance: raster sizes at 300 dpi with the 4096-pixel cap, sizes beyond the float range, refused
// sizes, and the PNG the command road answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "appearance/stamp_image.h"
#include "sign/preview.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "util/base64.h"

namespace {

using namespace dravik_zozo_derez::sign;
using Value = dravik_qes_core::json::Value;

// Reads width and height straight from the PNG header without decoding any pixels. The file
// signature takes 8 bytes and the IHDR chunk's length and type another 8, so width starts at byte
// 16 and height at byte 20, both big-endian.
std::pair<int, int> png_size(const std::vector<std::uint8_t>& png) {
  // 24 bytes is the least that covers both numbers, since the last byte read is png[23]. The {-1,
  // -1} result matches no expected size, so input that is not a PNG fails the comparison in the
  // caller.
  if (png.size() < 24 || png[0] != 0x89 || png[1] != 'P') return {-1, -1};
  auto be = [&](std::size_t at) {
    return static_cast<int>((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
  };
  return {be(16), be(20)};
}

// The preview's legal note follows the policy the page sends (the page clears it unless the chosen
// certificate is entitled to it), for the default stamp too.
TEST(Preview, LegalNoteFollowsThePolicyForEveryStamp) {
  namespace ap = dravik_qes_core::appearance;
  const ap::StampTime time{2026, 3, 5, 14, 7, 9, 3, 0, 0};
  ap::AppearancePolicy nothing_shown;  // no lines: the default stamp
  ap::AppearancePolicy with_line;
  with_line.text_lines = {{"x", ap::LineSource::Custom, "Onay", true}};
  for (const ap::AppearancePolicy* base : {&nothing_shown, &with_line}) {
    ap::AppearancePolicy p = *base;
    p.show_legal_note = true;
    EXPECT_EQ(preview_resolved(p, std::nullopt, time, std::nullopt).legal_note, std::string(ap::kLegalNote));
    p.show_legal_note = false;
    const auto r = preview_resolved(p, std::nullopt, time, std::nullopt);
    EXPECT_FALSE(r.legal_note);
    // Even with no text lines and the note off, the resolved stamp must still have something to
    // show.
    EXPECT_TRUE(ap::appearance_is_visible(r));
  }
}

// A stored logo that cannot be used is drawn as the emblem, exactly as a policy without a logo draws it.
TEST(Preview, AnUnusableLogoIsDrawnAsTheEmblem) {
  namespace ap = dravik_qes_core::appearance;
  dravik_zozo_derez::testsupport::ScratchHome home;
  const auto logos = home.data_dir() / "logos";
  std::filesystem::create_directories(logos / (std::string(64, 'c') + ".png"));  // unreadable: a folder
  dravik_zozo_derez::testsupport::write_text(logos / (std::string(64, 'd') + ".png"), "GIF89a not a png");
  ap::AppearancePolicy plain;
  plain.text_lines = {{"x", ap::LineSource::Custom, "Onay", true}};
  plain.show_legal_note = false;
  const auto emblem_drawn = preview_appearance_png(plain, 200, 80, std::nullopt);
  // Stops here on failure because the image is dereferenced below.
  ASSERT_TRUE(emblem_drawn);
  plain.show_emblem = false;
  const auto without_image = preview_appearance_png(plain, 200, 80, std::nullopt);
  ASSERT_TRUE(without_image);
  // Shows that the emblem changes the drawn pixels. Without this, the equality in the loop would
  // also hold if the fallback drew no image at all.
  ASSERT_NE(*emblem_drawn, *without_image);
  // Three ways to be unusable: the 'b' file was never created, 'c' is a folder, and 'd' exists but
  // its bytes are not a PNG.
  for (const std::string ref : {(logos / (std::string(64, 'b') + ".png")).string(),
                                (logos / (std::string(64, 'c') + ".png")).string(),
                                (logos / (std::string(64, 'd') + ".png")).string()}) {
    ap::AppearancePolicy p = plain;
    // The emblem was switched off on plain above, so the copy has to turn it on again to be
    // comparable with emblem_drawn.
    p.show_emblem = true;
    p.image_ref = ref;
    const auto drawn = preview_appearance_png(p, 200, 80, std::nullopt);
    ASSERT_TRUE(drawn) << ref;
    EXPECT_EQ(*drawn, *emblem_drawn) << ref;
  }
}

TEST(Preview, RasterSizes) {
  // At 300 dpi a point is 300/72 pixels, so 200 x 80 gives 833.3 x 333.3, rounded to 833 x 333. A
  // width of 2000 would give 8333 pixels; the cap lowers the scale to 4096/2000 = 2.048 for both
  // sides, so the height of 100 becomes 204.8, rounded to 205. A side that would round to 0 is
  // raised to 1, and 983.04 points land exactly on 4096.
  const struct {
    double w, h;
    int pw, ph;
  } cases[] = {
      {200, 80, 833, 333}, {2000, 100, 4096, 205}, {0.1, 0.1, 1, 1}, {1e39, 100, 1, 1}, {100, 1e300, 1, 1},
      {983.04, 983.04, 4096, 4096},
  };
  for (const auto& c : cases) {
    auto r = preview_raster_size(c.w, c.h);
    ASSERT_TRUE(r) << c.w << "x" << c.h;
    EXPECT_EQ(r->width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(r->height, c.ph) << c.w << "x" << c.h;
    EXPECT_TRUE(std::isfinite(r->pixels_per_point));
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, NaN and infinite sides are refused with one message, whereas huge finite sides
  // such as 1e300 are accepted above.
  for (auto [w, h] : {std::pair{0.0, 10.0}, {10.0, 0.0}, {-5.0, 10.0}, {std::nan(""), 10.0}, {10.0, inf}}) {
    auto r = preview_raster_size(w, h);
    ASSERT_FALSE(r) << w << "x" << h;
    EXPECT_EQ(r.error(), "Geçersiz önizleme boyutu.");
  }
}

TEST(Preview, RasterSizeIsTheSignaturesPixelSize) {
  // Boxes around the rounding of half pixels (1.8 pt is 7.5 px at 300 dpi) and around the 4096 reduction.
  const std::pair<double, double> boxes[] = {
      {1.8, 1.8},     {4.2, 2.04},      {0.12, 0.12},    {200, 80},       {983.04, 983.04}, {983.05, 10},
      {10, 983.05},   {2000, 100},      {2000, 1.8},     {5000, 5000},    {1e-40, 1},       {1e39, 100},
      {100, 1e300},
  };
  for (const auto& [w, h] : boxes) {
    auto r = preview_raster_size(w, h);
    ASSERT_TRUE(r) << w << "x" << h;
    // Converting a double beyond the float range to float is undefined behaviour, so the value is
    // limited first: 1e300 becomes the largest float.
    const auto clamp = [](double d) { return static_cast<float>(std::min<double>(d, std::numeric_limits<float>::max())); };
    const auto stamp = dravik_qes_core::appearance::stamp_pixel_size(clamp(w), clamp(h));
    EXPECT_EQ(r->width, static_cast<int>(stamp.width)) << w << "x" << h;
    EXPECT_EQ(r->height, static_cast<int>(stamp.height)) << w << "x" << h;
    // Compared exactly, without a tolerance, so the preview has to arrive at the very same float
    // scale as the stamp.
    EXPECT_EQ(r->pixels_per_point, stamp.scale) << w << "x" << h;
  }
}

TEST(Preview, CommandAnswersAValidPng) {
  dravik_test::ShellRig rig;
  const std::string policy = R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true,"show_emblem":true,"image_ref":"../../etc/passwd"})";
  // The sizes are JSON text rather than numbers, so that 1e39 passes through the command's own
  // parsing as written.
  const struct {
    const char* size;
    int w, h;
  } cases[] = {{R"("widthPt":200,"heightPt":80)", 833, 333}, {R"("widthPt":1e39,"heightPt":100)", 1, 1}};
  for (const auto& c : cases) {
    auto id = rig.send("main", "preview_appearance", std::string("{\"policy\":") + policy + "," + c.size + "}");
    auto a = rig.host.wait_answer(id, std::chrono::seconds(120));
    ASSERT_TRUE(a);
    // Checked before the value is read as text; on failure the whole answer is printed.
    ASSERT_EQ((*a)["ok"], true) << a->dump();
    auto png = dravik_qes_core::util::base64_decode((*a)["value"].get<std::string>());
    ASSERT_TRUE(png);
    EXPECT_EQ(png_size(*png), (std::pair<int, int>{c.w, c.h})) << c.size;
  }
  auto id = rig.send("main", "preview_appearance", std::string("{\"policy\":") + policy + R"(,"widthPt":-1,"heightPt":5})");
  auto a = rig.host.wait_answer(id, std::chrono::seconds(60));
  ASSERT_TRUE(a);
  // The refusal text arrives in the same member that carries the base64 image on success.
  EXPECT_EQ((*a)["value"], "Geçersiz önizleme boyutu.");
}

}  // namespace
