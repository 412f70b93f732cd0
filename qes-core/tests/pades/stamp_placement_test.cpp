// The drawn stamp lands at the placement rectangle and stands upright, also on a page rotated by 90 degrees.
#include <gtest/gtest.h>

#include <sstream>

#include "pades_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace pades_test;
using dravik_test::TestKey;

struct Pnm {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    std::size_t o = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[o]), static_cast<unsigned char>(rgb[o + 1]),
            static_cast<unsigned char>(rgb[o + 2])};
  }
};

Pnm read_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Pnm p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  p.rgb = bytes.substr(static_cast<std::size_t>(in.tellg()));
  return p;
}

bool is_red(std::array<int, 3> c) { return c[0] > 150 && c[1] < 110 && c[2] < 110; }
bool is_blue(std::array<int, 3> c) { return c[2] > 180 && c[0] < 90 && c[1] < 160; }
bool is_white(std::array<int, 3> c) { return c[0] > 245 && c[1] > 245 && c[2] > 245; }

void check_page(int rotate) {
  dravik_test::TempDir dir;
  auto signer = dravik_test::make_signer(TestKey::P256);
  std::string input = dravik_test::rotated_page_pdf(rotate);
  auto placement = invisible_placement(1);
  placement.geom.rotate = static_cast<std::uint32_t>(rotate);
  placement.rect = {0.5, 0.55, 0.4, 0.3};
  auto app = visible_appearance();
  auto s = sign_end_to_end(input, signer, placement, app);
  auto pdf = dravik_test::put_file(dir.path(), "signed.pdf", s.pdf);
  if (const char* keep = std::getenv("DRAVIK_KEEP_STAMP")) {
    dravik_test::put_file(keep, "signed-" + std::to_string(rotate) + ".pdf", s.pdf);
  }
  auto out = dir.path() / "page.ppm";
  auto r = dravik_test::run_with_deadline(
      {"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-F", "pnm", "-o", out.string(), pdf.string(), "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  Pnm page = read_ppm(dravik_test::read_file(out));
  // The page as displayed: the rotation swaps width and height.
  bool swap = rotate == 90 || rotate == 270;
  ASSERT_EQ(page.width, swap ? 842 : 595);
  ASSERT_EQ(page.height, swap ? 595 : 842);
  int x0 = static_cast<int>(0.5 * page.width), y0 = static_cast<int>(0.55 * page.height);
  int x1 = static_cast<int>(0.9 * page.width), y1 = static_cast<int>(0.85 * page.height);

  // Outside the rectangle (a band around it) the page stays white.
  ASSERT_EQ(page.rgb.size(), static_cast<std::size_t>(page.width) * page.height * 3);
  for (int y = y0 - 20; y < std::min(y1 + 20, page.height); ++y) {
    for (int x = x0 - 20; x < std::min(x1 + 20, page.width); ++x) {
      bool inside = x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1;
      if (!inside) {
        ASSERT_TRUE(is_white(page.at(x, y))) << "ink outside the stamp at " << x << "," << y;
      }
    }
  }
  // Inside: the blue frame on all four edges, the red legal note in the bottom quarter,
  // and the blue initials disc in the left part.
  EXPECT_TRUE(is_blue(page.at((x0 + x1) / 2, y0 + 1)));
  EXPECT_TRUE(is_blue(page.at((x0 + x1) / 2, y1 - 1)));
  EXPECT_TRUE(is_blue(page.at(x0 + 1, (y0 + y1) / 2)));
  EXPECT_TRUE(is_blue(page.at(x1 - 1, (y0 + y1) / 2)));
  long red = 0, red_bottom = 0, blue_left = 0, blue_right = 0;
  for (int y = y0 + 3; y < y1 - 3; ++y) {
    for (int x = x0 + 3; x < x1 - 3; ++x) {
      auto c = page.at(x, y);
      // Red in the right two thirds is the legal note (the caption sits under the disc).
      if (is_red(c) && x > x0 + (x1 - x0) / 3) {
        ++red;
        if (y > y0 + (y1 - y0) * 3 / 4) ++red_bottom;
      }
      if (is_blue(c)) (x < x0 + (x1 - x0) / 3 ? blue_left : blue_right) += 1;
    }
  }
  EXPECT_GT(red, 50);
  EXPECT_GT(red_bottom, red * 9 / 10) << "the legal note is not at the bottom: the stamp is not upright";
  EXPECT_GT(blue_left, blue_right) << "the initials disc is not on the left: the stamp is not upright";
}

TEST(StampPlacement, UnrotatedPage) { check_page(0); }
TEST(StampPlacement, PageRotated90) { check_page(90); }
TEST(StampPlacement, PageRotated270) { check_page(270); }

}  // namespace
