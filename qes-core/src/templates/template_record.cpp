/*
 * Turns a parsed JSON record into a Template and back. Decoding walks the members of each object
 * once, passes known names to a typed reader, keeps unknown ones in the `extra` map of the struct
 * they belong to, and stops at the first error, whose text climbs unchanged to the caller.
 * Encoding builds one JSON value, and both text forms are dumps of it. Neither direction compares
 * the kind or the schema version with the expected constants, so a caller that depends on them has
 * to do so.
 */
#include "templates/template_record.h"

#include "json/describe.h"
#include "json/record_text.h"

namespace dravik_qes_core::templates {
namespace {

using Err = std::unexpected<std::string>;

// Leaves the enclosing function with the error text, so it fits only functions whose std::expected
// carries a std::string error. The do/while makes it a single statement, which lets it serve as
// the loop body in read_rect.
#define TRY_ASSIGN(target, expr)          \
  do {                                    \
    auto r_ = (expr);                     \
    if (!r_) return Err(r_.error());      \
    target = std::move(*r_);              \
  } while (0)

// Takes two layouts: an array read by position as x, y, w, h, so [0.1, 0.2, 0.3, 0.05] gives w =
// 0.3, and otherwise whatever the appearance decoder accepts. The length test has to come first
// because the loop indexes v[0] to v[3]. rect_value writes the object form, so an array does not
// survive a round trip as an array.
std::expected<appearance::FractionRect, std::string> read_rect(const json::Value& v) {
  if (v.is_array()) {
    if (v.size() != 4) {
      return Err("invalid length " + std::to_string(v.size()) + ", expected struct FractionRect with 4 elements");
    }
    appearance::FractionRect r;
    double* out[] = {&r.x, &r.y, &r.w, &r.h};
    for (std::size_t i = 0; i < 4; ++i) TRY_ASSIGN(*out[i], read_f64(v[i]));
    return r;
  }
  return appearance::decode_fraction_rect(v);
}

// The flags are needed because a page, w or h left at its default 0 looks the same as a written 0.
// They are tested after the loop, so a badly typed member is reported before a missing one.
std::expected<TemplatePage, std::string> read_page(const json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct TemplatePage"));
  TemplatePage p;
  bool has_page = false, has_w = false, has_h = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "page") {
      TRY_ASSIGN(p.page, read_u32(*it));
      has_page = true;
    } else if (k == "w") {
      TRY_ASSIGN(p.w, read_f64(*it));
      has_w = true;
    } else if (k == "h") {
      TRY_ASSIGN(p.h, read_f64(*it));
      has_h = true;
    } else if (k == "rotate") {
      TRY_ASSIGN(p.rotate, read_u32(*it));
    } else if (k == "llx") {
      TRY_ASSIGN(p.llx, read_f64(*it));
    } else if (k == "lly") {
      TRY_ASSIGN(p.lly, read_f64(*it));
    } else {
      p.extra[k] = *it;
    }
  }
  if (!has_page) return Err(json::missing_field_text("page"));
  if (!has_w) return Err(json::missing_field_text("w"));
  if (!has_h) return Err(json::missing_field_text("h"));
  return p;
}

// No member is required: {} gives a reference that is present but empty, and it is written back as
// {}.
std::expected<SourceRef, std::string> read_source_ref(const json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct SourceRef"));
  SourceRef r;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "file_name") {
      TRY_ASSIGN(r.file_name, read_opt_text(*it));
    } else if (k == "sha256") {
      TRY_ASSIGN(r.sha256, read_opt_text(*it));
    } else {
      r.extra[k] = *it;
    }
  }
  return r;
}

// An absent person_ref, appearance or color keeps the default from Slot, while the four flagged
// members must be present.
std::expected<Slot, std::string> read_slot(const json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct Slot"));
  Slot s;
  bool has_id = false, has_role = false, has_page = false, has_rect = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "slot_id") {
      TRY_ASSIGN(s.slot_id, read_text(*it));
      has_id = true;
    } else if (k == "role_name") {
      TRY_ASSIGN(s.role_name, read_text(*it));
      has_role = true;
    } else if (k == "person_ref") {
      TRY_ASSIGN(s.person_ref, read_opt_text(*it));
    } else if (k == "page") {
      TRY_ASSIGN(s.page, read_u32(*it));
      has_page = true;
    } else if (k == "rect_fraction") {
      TRY_ASSIGN(s.rect_fraction, read_rect(*it));
      has_rect = true;
    } else if (k == "appearance") {
      TRY_ASSIGN(s.appearance, appearance::decode_appearance_wire(*it));
    } else if (k == "color") {
      TRY_ASSIGN(s.color, read_text(*it));
    } else {
      s.extra[k] = *it;
    }
  }
  if (!has_id) return Err(json::missing_field_text("slot_id"));
  if (!has_role) return Err(json::missing_field_text("role_name"));
  if (!has_page) return Err(json::missing_field_text("page"));
  if (!has_rect) return Err(json::missing_field_text("rect_fraction"));
  return s;
}

// One bad element fails the whole list, and the error does not say at which index. An empty array
// gives an empty vector.
template <typename T, typename F>
std::expected<std::vector<T>, std::string> read_list(const json::Value& v, F read_one) {
  if (!v.is_array()) return Err(json::invalid_type_text(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_one(e);
    if (!r) return Err(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Assigns by key, so a name equal to a known member would replace the value written just before.
// The decoders put only unknown names into `extra`; code that fills it by hand must keep to that.
void put_extra(json::Value& out, const ExtraMembers& extra) {
  for (const auto& [k, v] : extra) out[k] = v;
}

json::Value rect_value(const appearance::FractionRect& r) {
  json::Value o = json::Value::object();
  o["x"] = f64_value(r.x);
  o["y"] = f64_value(r.y);
  o["w"] = f64_value(r.w);
  o["h"] = f64_value(r.h);
  return o;
}

}  // namespace

// Only id and name are required: {"id":"a","name":"b"} decodes to schema version 2 with no pages
// or slots. Since a missing version reads as 2, an older layout has to be upgraded on the JSON
// value before this call.
std::expected<Template, std::string> template_from_json(const json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct Template"));
  Template t;
  bool has_id = false, has_name = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "schema_version") {
      TRY_ASSIGN(t.schema_version, read_u32(*it));
    } else if (k == "kind") {
      TRY_ASSIGN(t.kind, read_text(*it));
    } else if (k == "id") {
      TRY_ASSIGN(t.id, read_text(*it));
      has_id = true;
    } else if (k == "name") {
      TRY_ASSIGN(t.name, read_text(*it));
      has_name = true;
    } else if (k == "source_ref") {
      // read_source_ref refuses null as a non-object, so null is taken here as "no reference".
      if (it->is_null()) {
        t.source_ref.reset();
      } else {
        TRY_ASSIGN(t.source_ref, read_source_ref(*it));
      }
    } else if (k == "pages") {
      TRY_ASSIGN(t.pages, read_list<TemplatePage>(*it, read_page));
    } else if (k == "slots") {
      TRY_ASSIGN(t.slots, read_list<Slot>(*it, read_slot));
    } else if (k == "default_level") {
      TRY_ASSIGN(t.default_level, read_opt_text(*it));
    } else if (k == "default_tsa_id") {
      TRY_ASSIGN(t.default_tsa_id, read_opt_text(*it));
    } else if (k == "created_at") {
      TRY_ASSIGN(t.created_at, read_text(*it));
    } else if (k == "updated_at") {
      TRY_ASSIGN(t.updated_at, read_text(*it));
    } else {
      t.extra[k] = *it;
    }
  }
  if (!has_id) return Err(json::missing_field_text("id"));
  if (!has_name) return Err(json::missing_field_text("name"));
  return t;
}

// The order of the assignments is the written order, so moving one changes the output. Empty
// optionals are left out rather than written as null, whereas pages and slots appear even when
// empty, as [].
json::Value template_to_json_value(const Template& t) {
  json::Value o = json::Value::object();
  o["schema_version"] = static_cast<std::uint64_t>(t.schema_version);
  o["kind"] = t.kind;
  o["id"] = t.id;
  o["name"] = t.name;
  if (t.source_ref) {
    json::Value r = json::Value::object();
    if (t.source_ref->file_name) r["file_name"] = *t.source_ref->file_name;
    if (t.source_ref->sha256) r["sha256"] = *t.source_ref->sha256;
    put_extra(r, t.source_ref->extra);
    o["source_ref"] = std::move(r);
  }
  json::Value pages = json::Value::array();
  for (const auto& p : t.pages) {
    json::Value e = json::Value::object();
    e["page"] = static_cast<std::uint64_t>(p.page);
    e["w"] = f64_value(p.w);
    e["h"] = f64_value(p.h);
    e["rotate"] = static_cast<std::uint64_t>(p.rotate);
    e["llx"] = f64_value(p.llx);
    e["lly"] = f64_value(p.lly);
    put_extra(e, p.extra);
    pages.push_back(std::move(e));
  }
  o["pages"] = std::move(pages);
  json::Value slots = json::Value::array();
  for (const auto& s : t.slots) {
    json::Value e = json::Value::object();
    e["slot_id"] = s.slot_id;
    e["role_name"] = s.role_name;
    if (s.person_ref) e["person_ref"] = *s.person_ref;
    e["page"] = static_cast<std::uint64_t>(s.page);
    e["rect_fraction"] = rect_value(s.rect_fraction);
    e["appearance"] = appearance::appearance_wire_to_json(s.appearance);
    e["color"] = s.color;
    put_extra(e, s.extra);
    slots.push_back(std::move(e));
  }
  o["slots"] = std::move(slots);
  if (t.default_level) o["default_level"] = *t.default_level;
  if (t.default_tsa_id) o["default_tsa_id"] = *t.default_tsa_id;
  o["created_at"] = t.created_at;
  o["updated_at"] = t.updated_at;
  put_extra(o, t.extra);
  return o;
}

// A failed dump comes back as "", which no real record can produce because it has at least its
// braces. The compact form signals failure the same way.
std::string template_to_json_pretty(const Template& t) {
  return json::dump_record_pretty(template_to_json_value(t)).value_or("");
}

std::string template_to_json_compact(const Template& t) {
  return json::dump_record_compact(template_to_json_value(t)).value_or("");
}

}  // namespace dravik_qes_core::templates
