/*
 * Decodes the JSON of a stamp's appearance, its rectangle and the page's geometry into structs,
 * writes the appearance back to JSON, and computes where the stamp lies on the page. An appearance
 * goes from JSON to the wire struct, where an older font size is folded in, and from there to the
 * policy. Decoding stops at the first bad field and returns its error text. Appearances and text
 * lines may be objects or arrays; for arrays, the order of the name lists is the format, so
 * reordering them changes what stored data means.
 */
#include "appearance/policy.h"

#include <algorithm>
#include <cmath>

#include "appearance/text_util.h"
#include "json/describe.h"
#include "json/struct_read.h"

namespace dravik_qes_core::appearance {

namespace {

using Err = std::unexpected<std::string>;

std::string missing(const char* key) { return json::missing_field_text(key); }

std::expected<std::string, std::string> get_string(const json::Value& v, const char*) {
  if (!v.is_string()) return Err(json::invalid_type_text(v, "a string"));
  return v.get<std::string>();
}
std::expected<std::optional<std::string>, std::string> get_opt_string(const json::Value& v, const char*) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return Err(json::invalid_type_text(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}
std::expected<bool, std::string> get_bool(const json::Value& v, const char*) {
  if (!v.is_boolean()) return Err(json::invalid_type_text(v, "a boolean"));
  return v.get<bool>();
}
std::expected<std::uint8_t, std::string> get_u8(const json::Value& v, const char*) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // A number held as unsigned is compared as such, so a huge one is not taken for a negative.
    // 256 and -1 are both value errors, while a number not held as an integer is a type error.
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 255
                                       : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255);
    if (!fits) return Err(json::invalid_value_text(v, "u8"));
    return static_cast<std::uint8_t>(v.get<std::uint64_t>());
  }
  return Err(json::invalid_type_text(v, "u8"));
}
std::expected<std::optional<std::uint8_t>, std::string> get_opt_u8(const json::Value& v, const char* key) {
  // Null means not set here, whereas get_u8 refuses it as a wrong type.
  if (v.is_null()) return std::optional<std::uint8_t>{};
  auto n = get_u8(v, key);
  if (!n) return Err(n.error());
  return std::optional<std::uint8_t>(*n);
}
std::expected<double, std::string> get_number(const json::Value& v, const char*) {
  if (!v.is_number()) return Err(json::invalid_type_text(v, "f64"));
  return v.get<double>();
}

std::expected<ImageLayout, std::string> get_layout(const json::Value& v) {
  if (!v.is_string()) return Err(json::invalid_type_text(v, "a string"));
  std::string s = v.get<std::string>();
  if (s == "image-left") return ImageLayout::ImageLeft;
  if (s == "image-right") return ImageLayout::ImageRight;
  if (s == "image-top") return ImageLayout::ImageTop;
  if (s == "image-bottom") return ImageLayout::ImageBottom;
  return Err(json::unknown_variant_text(s, "one of `image-left`, `image-right`, `image-top`, `image-bottom`"));
}

// Fields by position (array form) or by key (object form).
class Fields {
 public:
  Fields(const json::Value& v, std::vector<const char*> names) : v_(v), names_(std::move(names)) {}
  // A null pointer means the field is absent: past the end of the array, or no such key. A JSON
  // null that is present comes back as a value, and the getter decides whether it is allowed. Keys
  // outside the name list are never looked at, so they cause no error.
  const json::Value* get(std::size_t index) const {
    if (v_.is_array()) return index < v_.size() ? &v_[index] : nullptr;
    auto it = v_.find(names_[index]);
    return it == v_.end() ? nullptr : &*it;
  }

 private:
  // Only a reference, so the JSON value must outlive this object and the pointers that get()
  // returns.
  const json::Value& v_;
  std::vector<const char*> names_;
};

}  // namespace

std::expected<TextLine, std::string> decode_text_line(const json::Value& v) {
  static const std::vector<const char*> kNames = {"key", "source", "custom_value", "enabled"};
  // The array form has no way to leave out the optional custom_value in the middle; it must hold
  // null there. The object form may omit the key.
  if (v.is_array() && v.size() != 4) {
    return Err("invalid length " + std::to_string(v.size()) + ", expected struct TextLine with 4 elements");
  }
  if (!v.is_array() && !v.is_object()) return Err(json::invalid_type_text(v, "struct TextLine"));
  Fields f(v, kNames);
  TextLine line;
  if (!f.get(0)) return Err(missing("key"));
  auto key = get_string(*f.get(0), "key");
  if (!key) return Err(key.error());
  line.key = *key;
  if (!f.get(1)) return Err(missing("source"));
  auto src = get_string(*f.get(1), "source");
  if (!src) return Err(src.error());
  if (*src == "from-cert") {
    line.source = LineSource::FromCert;
  } else if (*src == "custom") {
    line.source = LineSource::Custom;
  } else {
    return Err(json::unknown_variant_text(*src, "`from-cert` or `custom`"));
  }
  // Absent and null both leave the value unset, whichever source the line names.
  if (const auto* cv = f.get(2)) {
    auto c = get_opt_string(*cv, "custom_value");
    if (!c) return Err(c.error());
    line.custom_value = *c;
  }
  if (!f.get(3)) return Err(missing("enabled"));
  auto en = get_bool(*f.get(3), "enabled");
  if (!en) return Err(en.error());
  line.enabled = *en;
  return line;
}

// Fields are checked in the order of kNames, so with several bad ones the first in that order is
// reported. An absent optional field keeps the value the struct starts with.
std::expected<AppearancePolicyWire, std::string> decode_appearance_wire(const json::Value& v) {
  static const std::vector<const char*> kNames = {"title",  "heading",     "text_lines", "layout",
                                                  "image_ref", "image_ratio", "border",  "show_emblem",
                                                  "font_size_pt", "font_pt", "show_legal_note"};
  // The last required field, border, stands at position 6, so an array needs at least 7 elements;
  // the four after it may be cut off from the end.
  if (v.is_array() && (v.size() < 7 || v.size() > 11)) {
    return Err("invalid length " + std::to_string(v.size()) + ", expected struct AppearancePolicyWire with 7 to 11 elements");
  }
  if (!v.is_array() && !v.is_object()) return Err(json::invalid_type_text(v, "struct AppearancePolicyWire"));
  Fields f(v, kNames);
  AppearancePolicyWire w;
  if (const auto* t = f.get(0)) {
    auto r = get_opt_string(*t, "title");
    if (!r) return Err(r.error());
    w.title = *r;
  }
  if (const auto* t = f.get(1)) {
    auto r = get_opt_string(*t, "heading");
    if (!r) return Err(r.error());
    w.heading = *r;
  }
  const auto* lines = f.get(2);
  if (!lines) return Err(missing("text_lines"));
  if (!lines->is_array()) return Err(json::invalid_type_text(*lines, "a sequence"));
  for (const auto& l : *lines) {
    // One bad line fails the whole appearance; no line is skipped.
    auto line = decode_text_line(l);
    if (!line) return Err(line.error());
    w.text_lines.push_back(std::move(*line));
  }
  const auto* layout = f.get(3);
  if (!layout) return Err(missing("layout"));
  auto lay = get_layout(*layout);
  if (!lay) return Err(lay.error());
  w.layout = *lay;
  if (const auto* t = f.get(4)) {
    auto r = get_opt_string(*t, "image_ref");
    if (!r) return Err(r.error());
    w.image_ref = *r;
  }
  const auto* ratio = f.get(5);
  if (!ratio) return Err(missing("image_ratio"));
  auto rr = get_u8(*ratio, "image_ratio");
  if (!rr) return Err(rr.error());
  w.image_ratio = *rr;
  const auto* border = f.get(6);
  if (!border) return Err(missing("border"));
  auto b = get_bool(*border, "border");
  if (!b) return Err(b.error());
  w.border = *b;
  // This flag may be absent but not null, because get_bool refuses null; title, heading and
  // image_ref accept both.
  if (const auto* t = f.get(7)) {
    auto r = get_bool(*t, "show_emblem");
    if (!r) return Err(r.error());
    w.show_emblem = *r;
  }
  if (const auto* t = f.get(8)) {
    auto r = get_opt_u8(*t, "font_size_pt");
    if (!r) return Err(r.error());
    w.font_size_pt = *r;
  }
  // Held aside until both sizes are read, since it counts only when font_size_pt is absent or
  // null.
  std::optional<std::uint8_t> font_pt;
  if (const auto* t = f.get(9)) {
    auto r = get_opt_u8(*t, "font_pt");
    if (!r) return Err(r.error());
    font_pt = *r;
  }
  if (const auto* t = f.get(10)) {
    auto r = get_bool(*t, "show_legal_note");
    if (!r) return Err(r.error());
    w.show_legal_note = *r;
  }
  // The legacy size folds into the one size member here, so nothing that reads
  // a block ever sees or writes it again.
  if (w.font_size_pt) {
    // Out-of-range sizes are moved to the nearest limit, not refused: 4 becomes 6 and 20 becomes
    // 16. With font_size_pt 12 and font_pt 60 the result is 12; the second is ignored.
    w.font_size_pt = std::clamp<std::uint8_t>(*w.font_size_pt, 6, 16);
  } else if (font_pt) {
    w.font_size_pt = font_size_from_font_pt(*font_pt);
  }
  return w;
}

// 50 gives 50 × 72 ÷ 300 = 12. 20 gives 4.8, rounded to 5 and raised to 6; 255 gives 61.2 and ends
// at 16. Limiting before the cast keeps the value within a byte.
std::uint8_t font_size_from_font_pt(std::uint8_t font_pt) {
  float pt = static_cast<float>(font_pt) * 72.0f / 300.0f;
  float rounded = std::round(pt);
  return static_cast<std::uint8_t>(std::clamp(rounded, 6.0f, 16.0f));
}

json::Value appearance_wire_to_json(const AppearancePolicyWire& w) {
  // Indexed by the numeric value of ImageLayout, so the order must follow the enum, and a new
  // layout needs an entry here and in get_layout.
  static const char* kLayouts[] = {"image-left", "image-right", "image-top", "image-bottom"};
  json::Value out = json::Value::object();
  // Unset optional fields are left out rather than written as null; the decoder reads both the
  // same way.
  if (w.title) out["title"] = *w.title;
  if (w.heading) out["heading"] = *w.heading;
  json::Value lines = json::Value::array();
  for (const auto& l : w.text_lines) {
    json::Value line = json::Value::object();
    line["key"] = l.key;
    line["source"] = l.source == LineSource::FromCert ? "from-cert" : "custom";
    if (l.custom_value) line["custom_value"] = *l.custom_value;
    line["enabled"] = l.enabled;
    lines.push_back(std::move(line));
  }
  out["text_lines"] = std::move(lines);
  out["layout"] = kLayouts[static_cast<int>(w.layout)];
  if (w.image_ref) out["image_ref"] = *w.image_ref;
  out["image_ratio"] = static_cast<std::uint64_t>(w.image_ratio);
  out["border"] = w.border;
  out["show_emblem"] = w.show_emblem;
  // Only this size is written, never font_pt, so a block that came in with the older field goes
  // out with the converted one.
  if (w.font_size_pt) out["font_size_pt"] = static_cast<std::uint64_t>(*w.font_size_pt);
  out["show_legal_note"] = w.show_legal_note;
  return out;
}

AppearancePolicyWire default_appearance_wire() {
  AppearancePolicyWire w;
  w.layout = ImageLayout::ImageLeft;
  w.image_ratio = 40;
  w.border = true;
  w.show_emblem = true;
  w.show_legal_note = true;
  return w;
}

AppearancePolicy policy_from_wire(const AppearancePolicyWire& w) {
  AppearancePolicy p;
  p.text_lines = w.text_lines;
  p.title = w.title;
  p.heading = w.heading;
  p.image_ref = w.image_ref;
  // Limited again because a wire struct can also be filled without the decoder. When no size is
  // set, the policy keeps its own initial font_size.
  if (w.font_size_pt) p.font_size = std::clamp<std::uint8_t>(*w.font_size_pt, 6, 16);
  p.border = w.border;
  p.show_emblem = w.show_emblem;
  p.show_legal_note = w.show_legal_note;
  p.layout = w.layout;
  p.image_ratio = w.image_ratio;
  return p;
}

std::expected<AppearancePolicy, std::string> decode_appearance_policy(const json::Value& v) {
  auto w = decode_appearance_wire(v);
  if (!w) return Err(w.error());
  return policy_from_wire(*w);
}

std::expected<FractionRect, std::string> decode_fraction_rect(const json::Value& v) {
  static constexpr std::string_view kNames[] = {"x", "y", "w", "h"};
  static constexpr json::StructShape kShape{"FractionRect", kNames, 4};
  FractionRect r;
  // The visitor stores field i through out[i], so this list must keep the order of kNames.
  double* out[] = {&r.x, &r.y, &r.w, &r.h};
  auto present = json::visit_struct(v, kShape, [&](std::size_t i, const json::Value& f) -> std::expected<void, std::string> {
    auto n = get_number(f, "");
    if (!n) return Err(n.error());
    *out[i] = *n;
    return {};
  });
  if (!present) return Err(present.error());
  // A missing field is reported only after the visit, so a wrong type in a present field comes
  // first.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*present)[i]) return Err(json::missing_field_text(kNames[i]));
  }
  return r;
}

std::expected<PageGeom, std::string> decode_page_geom(const json::Value& v) {
  static constexpr std::string_view kNames[] = {"wm", "hm", "rotate", "llx", "lly"};
  static constexpr json::StructShape kShape{"PageGeom", kNames, 5};
  PageGeom g;
  // The null entry keeps llx and lly at positions 3 and 4; rotate is an integer and returns from
  // the visitor before out[i] is used.
  double* out[] = {&g.wm, &g.hm, nullptr, &g.llx, &g.lly};
  auto present = json::visit_struct(v, kShape, [&](std::size_t i, const json::Value& f) -> std::expected<void, std::string> {
    if (i == 2) {
      // -90 is a value error, 90.5 a type error, and anything above 4294967295 a value error
      // again. Multiples of 90 are not required here.
      if (!f.is_number_unsigned() && !(f.is_number_integer() && f.get<std::int64_t>() >= 0)) {
        if (f.is_number_integer()) return Err(json::invalid_value_text(f, "u32"));
        return Err(json::invalid_type_text(f, "u32"));
      }
      if (f.get<std::uint64_t>() > 0xFFFFFFFFull) return Err(json::invalid_value_text(f, "u32"));
      g.rotate = static_cast<std::uint32_t>(f.get<std::uint64_t>());
      return {};
    }
    auto n = get_number(f, "");
    if (!n) return Err(n.error());
    *out[i] = *n;
    return {};
  });
  if (!present) return Err(present.error());
  for (std::size_t i = 0; i < 5; ++i) {
    if (!(*present)[i]) return Err(json::missing_field_text(kNames[i]));
  }
  return g;
}

// Initials alone do not make an appearance visible, although has_emblem counts them.
bool appearance_is_visible(const ResolvedAppearance& a) {
  if (a.title && !is_blank(*a.title)) return true;
  if (a.heading && !is_blank(*a.heading)) return true;
  for (const auto& l : a.lines) {
    if (!is_blank(l)) return true;
  }
  return a.image.has_value();
}

bool has_emblem(const ResolvedAppearance& a) {
  return a.image.has_value() || (a.initials && !is_blank(*a.initials));
}

// Takes fractions of the page as displayed, measured from its top left, and returns min x, min y,
// max x, max y on the unrotated page. On a 600 x 800 page with its corner at 0,0, x 0.1, y 0.8, w
// 0.5, h 0.1 gives 60, 80, 360, 160; with rotate 90 the same fractions give 480, 80, 540, 480.
std::array<double, 4> placement_rect(const FractionRect& r, const PageGeom& g) {
  std::uint32_t rot = g.rotate % 360;
  // A quarter turn shows the page on its side, so the displayed width is the page's height.
  bool swap = rot == 90 || rot == 270;
  double vw = swap ? g.hm : g.wm;
  double vh = swap ? g.wm : g.hm;
  double left = r.x * vw;
  double right = left + r.w * vw;
  // The fractions run downwards from the top but page coordinates upwards, so the lower edge is
  // the height less y + h.
  double bottom = vh - (r.y * vh + r.h * vh);
  double top = bottom + r.h * vh;
  double xs[4], ys[4];
  int i = 0;
  for (double u : {left, right}) {
    for (double v : {bottom, top}) {
      double X, Y;
      switch (rot) {
        case 90: X = g.wm - v; Y = u; break;
        case 180: X = g.wm - u; Y = g.hm - v; break;
        case 270: X = v; Y = g.hm - u; break;
        // Covers 0 and also angles that are no quarter turn, which are treated as unrotated; 450
        // has already become 90.
        default: X = u; Y = v; break;
      }
      xs[i] = X;
      ys[i] = Y;
      ++i;
    }
  }
  // Turning moves the corners around, so the smallest and largest values are searched for. The
  // page's own corner is added last, because the mapping above assumes it at 0,0.
  return {*std::min_element(xs, xs + 4) + g.llx, *std::min_element(ys, ys + 4) + g.lly,
          *std::max_element(xs, xs + 4) + g.llx, *std::max_element(ys, ys + 4) + g.lly};
}

}  // namespace dravik_qes_core::appearance
