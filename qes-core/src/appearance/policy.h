// How a signature stamp is described (wire record, policy, resolved texts) and where it goes on the page.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.h"

namespace dravik_qes_core::appearance {

enum class ImageLayout : std::uint8_t { ImageLeft, ImageRight, ImageTop, ImageBottom };
enum class LineSource : std::uint8_t { FromCert, Custom };

struct TextLine {
  std::string key;
  LineSource source = LineSource::Custom;
  std::optional<std::string> custom_value;
  bool enabled = false;
  bool operator==(const TextLine&) const = default;
};

// The JSON record of the pages and template files. The legacy "font_pt"
// (1/300 inch) is accepted on reading only: it folds into font_size_pt.
struct AppearancePolicyWire {
  std::optional<std::string> title;
  std::optional<std::string> heading;
  std::vector<TextLine> text_lines;
  ImageLayout layout = ImageLayout::ImageLeft;
  std::optional<std::string> image_ref;
  std::uint8_t image_ratio = 0;
  bool border = false;
  bool show_emblem = true;
  std::optional<std::uint8_t> font_size_pt;
  bool show_legal_note = true;
  bool operator==(const AppearancePolicyWire&) const = default;
};

struct AppearancePolicy {
  std::vector<TextLine> text_lines;
  std::optional<std::string> title;
  std::optional<std::string> heading;
  std::optional<std::string> image_ref;
  std::optional<std::uint8_t> font_size;  // points, 6..16
  bool border = false;
  bool show_emblem = true;
  bool show_legal_note = true;
  ImageLayout layout = ImageLayout::ImageLeft;
  std::uint8_t image_ratio = 0;
  bool operator==(const AppearancePolicy&) const = default;
};

// What is drawn for one signature.
struct ResolvedAppearance {
  std::vector<std::string> lines;
  std::optional<std::string> title;
  std::optional<std::string> heading;
  std::optional<std::string> image;  // bytes of a PNG file
  std::optional<std::string> image_ref;
  std::optional<std::string> initials;
  std::optional<std::string> legal_note;
  std::optional<std::uint8_t> font_size;
  bool border = false;
  ImageLayout layout = ImageLayout::ImageLeft;
  std::uint8_t image_ratio = 10;  // 10..70
};

// A rectangle of the displayed page in fractions, origin at the top-left.
struct FractionRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FractionRect&) const = default;
};

// Page geometry sent with a placement.
struct PageGeom {
  std::uint32_t rotate = 0;
  double llx = 0, lly = 0, wm = 0, hm = 0;
  bool operator==(const PageGeom&) const = default;
};

std::expected<TextLine, std::string> decode_text_line(const json::Value& v);
// The one reader of the record, for the pages' arguments and the stored files:
// null and scalars are type errors naming "struct AppearancePolicyWire" (and
// "struct TextLine" for a line), unknown members are ignored, font_size_pt is
// limited to 6..16 and an absent one is taken from font_pt.
std::expected<AppearancePolicyWire, std::string> decode_appearance_wire(const json::Value& v);
// round(font_pt x 72 / 300) in single precision, half away from zero, limited to 6..16.
std::uint8_t font_size_from_font_pt(std::uint8_t font_pt);
// The stored form: members in their fixed order, absent optional members left
// out, never "font_pt".
json::Value appearance_wire_to_json(const AppearancePolicyWire& w);
// The block of a slot or person that has none: layout image-left, ratio 40,
// border, emblem and legal note, nothing else.
AppearancePolicyWire default_appearance_wire();
AppearancePolicy policy_from_wire(const AppearancePolicyWire& wire);
// The conversion under the name its callers know; font_size_pt is clamped to
// 6..16 and, when absent, settled from font_pt (already folded in by the reader).
inline AppearancePolicy appearance_policy_convert(const AppearancePolicyWire& wire) { return policy_from_wire(wire); }
// Decoding a JSON value into a policy: the wire record, then the conversion.
std::expected<AppearancePolicy, std::string> decode_appearance_policy(const json::Value& v);
// The rectangle and page records as an object (unknown members skipped, a missing
// one named in declaration order) or as an array of exactly 4 / 5 numbers in
// declaration order; `rotate` takes a whole number from 0 to 4294967295 only.
std::expected<FractionRect, std::string> decode_fraction_rect(const json::Value& v);
std::expected<PageGeom, std::string> decode_page_geom(const json::Value& v);

bool appearance_is_visible(const ResolvedAppearance& a);
bool has_emblem(const ResolvedAppearance& a);
// The widget rectangle [x1, y1, x2, y2] in page space.
std::array<double, 4> placement_rect(const FractionRect& r, const PageGeom& g);

}  // namespace dravik_qes_core::appearance
