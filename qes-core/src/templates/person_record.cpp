/*
 * Turns a JSON object into a Person and back. The decoder walks the members once, fills the fields
 * it knows and keeps the rest in extra, so unknown members survive a read and a write. Members
 * that are absent leave the defaults of Person in place, apart from the two required ones. The
 * text forms both go through person_to_json_value.
 */
#include "templates/person_record.h"

#include "json/describe.h"
#include "json/record_text.h"

namespace dravik_qes_core::templates {

std::expected<Person, std::string> person_from_json(const json::Value& v) {
  using Err = std::unexpected<std::string>;
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct Person"));
  Person p;
  // Flags record presence, not content: an empty role_id is accepted here, a missing one is not.
  bool has_id = false, has_name = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "schema_version") {
      auto r = read_u32(*it);
      if (!r) return Err(r.error());
      p.schema_version = *r;
    } else if (k == "kind" || k == "role_id" || k == "role_name" || k == "default_color" || k == "created_at" ||
               k == "updated_at") {
      auto r = read_text(*it);
      if (!r) return Err(r.error());
      // k equals at most one of these names, so *r is moved from only once. The value of kind is
      // stored without a check.
      if (k == "kind") p.kind = std::move(*r);
      if (k == "role_id") p.role_id = std::move(*r), has_id = true;
      if (k == "role_name") p.role_name = std::move(*r), has_name = true;
      if (k == "default_color") p.default_color = std::move(*r);
      if (k == "created_at") p.created_at = std::move(*r);
      if (k == "updated_at") p.updated_at = std::move(*r);
    } else if (k == "appearance") {
      auto r = appearance::decode_appearance_wire(*it);
      if (!r) return Err(r.error());
      p.appearance = std::move(*r);
    } else {
      p.extra[k] = *it;
    }
  }
  if (!has_id) return Err(json::missing_field_text("role_id"));
  if (!has_name) return Err(json::missing_field_text("role_name"));
  return p;
}

json::Value person_to_json_value(const Person& p) {
  json::Value o = json::Value::object();
  o["schema_version"] = static_cast<std::uint64_t>(p.schema_version);
  o["kind"] = p.kind;
  o["role_id"] = p.role_id;
  o["role_name"] = p.role_name;
  o["appearance"] = appearance::appearance_wire_to_json(p.appearance);
  o["default_color"] = p.default_color;
  o["created_at"] = p.created_at;
  o["updated_at"] = p.updated_at;
  // Written last, so an extra member with a known name would replace the field; person_from_json
  // never puts such a name into extra.
  for (const auto& [k, v] : p.extra) o[k] = v;
  return o;
}

std::string person_to_json_pretty(const Person& p) {
  // A record that cannot be written as text gives an empty string, so a caller that needs the
  // reason must dump the JSON value itself.
  return json::dump_record_pretty(person_to_json_value(p)).value_or("");
}

std::string person_to_json_compact(const Person& p) {
  return json::dump_record_compact(person_to_json_value(p)).value_or("");
}

}  // namespace dravik_qes_core::templates
