// The wire record's conversion into the engine's policy: the font-size table and every other member carried over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance/policy.h"
#include "json/strict.h"

namespace {

using namespace dravik_qes_core;
using namespace dravik_qes_core::appearance;

// The members are spliced in just before the closing brace, so a non-empty argument must begin
// with a comma, and an empty one leaves the record with its required keys only. The text passes
// through both the decoder and the conversion, so a row covers the two together.
std::optional<std::uint8_t> font_size_of(const std::string& members) {
  auto v = json::parse_strict(R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true)" + members +
                              "}");
  EXPECT_TRUE(v) << members;
  auto w = decode_appearance_wire(*v);
  EXPECT_TRUE(w) << members;
  return appearance_policy_convert(*w).font_size;
}

TEST(AppearancePolicyConvert, FontSizeTable) {
  struct Row {
    std::string members;
    std::optional<std::uint8_t> size;
  };
  // font_size_pt is held to the range 6 to 16. The font_pt rows fit a division by four, rounded
  // down, with the same limits: 30 gives 7, 54 gives 13, 10 gives 2 and is raised to 6, 70 gives
  // 17 and is lowered to 16. With both present font_size_pt wins in either key order: 12, not the
  // 16 that font_pt 100 would give.
  const std::vector<Row> rows = {
      {R"(,"font_size_pt":0)", 6},   {R"(,"font_size_pt":3)", 6},   {R"(,"font_size_pt":6)", 6},
      {R"(,"font_size_pt":7)", 7},   {R"(,"font_size_pt":16)", 16}, {R"(,"font_size_pt":17)", 16},
      {R"(,"font_size_pt":200)", 16}, {R"(,"font_pt":0)", 6},        {R"(,"font_pt":10)", 6},
      {R"(,"font_pt":25)", 6},       {R"(,"font_pt":30)", 7},       {R"(,"font_pt":40)", 10},
      {R"(,"font_pt":50)", 12},      {R"(,"font_pt":54)", 13},      {R"(,"font_pt":66)", 16},
      {R"(,"font_pt":70)", 16},      {R"(,"font_pt":255)", 16},     {R"(,"font_size_pt":12,"font_pt":100)", 12},
      {R"(,"font_pt":100,"font_size_pt":12)", 12}, {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(font_size_of(r.members), r.size) << r.members;
}

TEST(AppearancePolicyConvert, OtherMembersUnchanged) {
  AppearancePolicyWire w;
  // An empty title must stay a present, empty value; the default record at the end shows that an
  // unset one stays absent.
  w.title = "";
  w.heading = "Başlık";
  // The keys stand in the order b, a, so a conversion that sorted them would fail. The two lines
  // also keep an empty custom value apart from a missing one.
  w.text_lines = {{"b", LineSource::Custom, "", true}, {"a", LineSource::FromCert, std::nullopt, false}};
  w.layout = ImageLayout::ImageBottom;
  w.image_ref = "logos/x.png";
  w.image_ratio = 255;
  w.border = true;
  // The emblem is shown by default, as the last check proves, so only false can show that the
  // member is really carried over.
  w.show_emblem = false;
  w.show_legal_note = false;
  const AppearancePolicy p = appearance_policy_convert(w);
  EXPECT_EQ(p.title, std::optional<std::string>(""));
  EXPECT_EQ(p.heading, w.heading);
  EXPECT_EQ(p.text_lines, w.text_lines);
  EXPECT_EQ(p.layout, ImageLayout::ImageBottom);
  EXPECT_EQ(p.image_ref, w.image_ref);
  EXPECT_EQ(p.image_ratio, 255);
  EXPECT_TRUE(p.border);
  EXPECT_FALSE(p.show_emblem);
  EXPECT_FALSE(p.show_legal_note);
  EXPECT_EQ(p.font_size, std::nullopt);
  AppearancePolicyWire empty;
  const AppearancePolicy e = appearance_policy_convert(empty);
  EXPECT_TRUE(e.text_lines.empty());
  EXPECT_EQ(e.title, std::nullopt);
  EXPECT_TRUE(e.show_emblem);
}

}  // namespace
