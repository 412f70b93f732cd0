// Decoding the appearance record, the conversion of font sizes, visibility and the placement rectangle.
#include <gtest/gtest.h>

#include "appearance/policy.h"
#include "json/strict.h"

namespace {

using namespace dravik_qes_core;
using namespace dravik_qes_core::appearance;

// The text must be valid JSON, so an error returned from here comes from decoding the record and
// not from parsing.
std::expected<AppearancePolicy, std::string> decode(const std::string& text) {
  auto v = json::parse_strict(text);
  EXPECT_TRUE(v) << text;
  return decode_appearance_policy(*v);
}

// Holds just the four required keys; the list in the next test drops each of them in turn.
const char* kMinimal = R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true})";

TEST(PolicyDecode, RequiredKeysDefaultsAndForms) {
  auto p = decode(kMinimal);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->show_emblem);
  EXPECT_TRUE(p->show_legal_note);
  EXPECT_FALSE(p->font_size);
  for (const char* missing : {R"({"layout":"image-left","image_ratio":30,"border":true})",
                              R"({"text_lines":[],"image_ratio":30,"border":true})",
                              R"({"text_lines":[],"layout":"image-left","border":true})",
                              R"({"text_lines":[],"layout":"image-left","image_ratio":30})"}) {
    EXPECT_FALSE(decode(missing)) << missing;
  }
  EXPECT_FALSE(decode(R"({"text_lines":[],"layout":"image-middle","image_ratio":30,"border":true})"));
  // This record and the next two each break the whole number rule in one way: above 255, with a
  // fraction, below zero.
  EXPECT_FALSE(decode(R"({"text_lines":[],"layout":"image-left","image_ratio":256,"border":true})"));
  EXPECT_FALSE(decode(R"({"text_lines":[],"layout":"image-left","image_ratio":2.5,"border":true})"));
  EXPECT_FALSE(decode(R"({"text_lines":[],"layout":"image-left","image_ratio":-1,"border":true})"));
  EXPECT_FALSE(decode(R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":"yes"})"));
  // The unknown key is ignored and the record still decodes.
  EXPECT_EQ(decode(R"({"text_lines":[],"layout":"image-top","image_ratio":30,"border":true,"unknown":1})")->layout,
            ImageLayout::ImageTop);
  // The array form: at least up to border, at most eleven.
  auto arr = decode(R"([null,"H",[],"image-bottom",null,5,false])");
  ASSERT_TRUE(arr) << arr.error();
  // Members are found by position in the array form: the second is the heading, the sixth the
  // image ratio.
  EXPECT_EQ(arr->heading, "H");
  EXPECT_EQ(arr->image_ratio, 5);
  // Six elements stop just before the border, which is required; the next array has twelve, one
  // over the limit.
  EXPECT_FALSE(decode(R"([null,"H",[],"image-bottom",null,5])"));
  EXPECT_FALSE(decode(R"([null,null,[],"image-left",null,5,false,true,null,null,true,1])"));
}

TEST(PolicyDecode, TextLines) {
  auto p = decode(
      R"({"text_lines":[{"key":"name","source":"from-cert","enabled":true},["x","custom",null,false]],"layout":"image-left","image_ratio":30,"border":true})");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->text_lines.size(), 2u);
  // The object form may leave the custom value out, and the array form gives null in its place.
  // The enabled flag has no such freedom, as the first refusal below shows.
  EXPECT_FALSE(p->text_lines[0].custom_value);
  EXPECT_EQ(p->text_lines[1].source, LineSource::Custom);
  EXPECT_FALSE(decode(R"({"text_lines":[{"key":"name","source":"from-cert"}],"layout":"image-left","image_ratio":30,"border":true})"));
  EXPECT_FALSE(decode(R"({"text_lines":[{"key":"name","source":"other","enabled":true}],"layout":"image-left","image_ratio":30,"border":true})"));
}

TEST(PolicyDecode, FontSizes) {
  // The extra text goes in before the closing brace and so starts with a comma.
  auto with = [](const std::string& extra) {
    return decode(std::string(R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true)") + extra + "}");
  };
  EXPECT_EQ(with(R"(,"font_size_pt":3)")->font_size, 6);
  EXPECT_EQ(with(R"(,"font_size_pt":40)")->font_size, 16);
  EXPECT_EQ(with(R"(,"font_pt":50)")->font_size, 12);
  // A quarter of 10, rounded down, is 2, which the lower limit raises to 6.
  EXPECT_EQ(with(R"(,"font_pt":10)")->font_size, 6);
  EXPECT_EQ(with(R"(,"font_size_pt":9,"font_pt":50)")->font_size, 9);
  // An explicit null counts as no size given, not as an error or as zero.
  EXPECT_EQ(with(R"(,"font_size_pt":null)")->font_size, std::nullopt);
}

TEST(Visibility, BlankTextsAndImages) {
  ResolvedAppearance a;
  // U+3000 is the ideographic space, so a check for ASCII blanks alone would take this title for
  // visible text.
  a.title = "   \u3000";
  EXPECT_FALSE(appearance_is_visible(a));
  a.lines = {"", " "};
  EXPECT_FALSE(appearance_is_visible(a));
  a.lines.push_back("x");
  EXPECT_TRUE(appearance_is_visible(a));
  ResolvedAppearance img;
  // The text is no real image: for visibility it is enough that an image is present.
  img.image = std::string("png");
  EXPECT_TRUE(appearance_is_visible(img));
  ResolvedAppearance init;
  init.initials = " ";
  EXPECT_FALSE(has_emblem(init));
  init.initials = "AT";
  EXPECT_TRUE(has_emblem(init));
}

TEST(PlacementRect, RotationsAndOffsets) {
  // The fractions are x, y, width and height, measured from the top left corner of the page as it
  // is seen, while the result gives two corners with y growing upwards.
  FractionRect r{0.5, 0.25, 0.25, 0.125};
  // Compares with a small tolerance, since the products of fractions and page sizes are
  // floating-point values.
  auto same = [](std::array<double, 4> a, std::array<double, 4> b) {
    for (int i = 0; i < 4; ++i) {
      if (std::abs(a[i] - b[i]) > 1e-9) return false;
    }
    return true;
  };
  // Left is 0.5 * 595 = 297.5 and right adds 0.25 * 595 = 148.75. The upper edge is 842 * (1 -
  // 0.25) = 631.5, and the lower one lies 0.125 * 842 = 105.25 beneath it.
  EXPECT_TRUE(same(placement_rect(r, {0, 0, 0, 595, 842}), {297.5, 526.25, 446.25, 631.5}));
  // On a page turned by 90 degrees the axes change places: the seen y gives x, 0.25 * 595 =
  // 148.75, and the seen x gives y, 0.5 * 842 = 421. The sizes follow: 0.125 * 595 and 0.25 * 842.
  EXPECT_TRUE(same(placement_rect(r, {90, 0, 0, 595, 842}), {148.75, 421, 223.125, 631.5}));
  // Whole turns drop out, so 450 acts as 90. An angle that is no multiple of 90, as 45 below, acts
  // as 0.
  EXPECT_TRUE(same(placement_rect(r, {450, 0, 0, 595, 842}), placement_rect(r, {90, 0, 0, 595, 842})));
  EXPECT_TRUE(same(placement_rect(r, {45, 0, 0, 595, 842}), placement_rect(r, {0, 0, 0, 595, 842})));
  // The page origin is added to both corners: 297.5 + 10 and 526.25 + 20 for the first.
  EXPECT_TRUE(same(placement_rect(r, {0, 10, 20, 595, 842}), {307.5, 546.25, 456.25, 651.5}));
  auto r180 = placement_rect(r, {180, 0, 0, 595, 842});
  // A half turn mirrors both axes, so the old right and upper edges give the new left and lower
  // ones; this keeps the smaller corner first.
  EXPECT_TRUE(same(r180, {595 - 446.25, 842 - 631.5, 595 - 297.5, 842 - 526.25}));
}

}  // namespace
