#include "sign/request_fields.h"

#include "sign/placement_reader.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;
namespace appearance = dravik_qes_core::appearance;

MemberRead read_field_member(const json::Value& f, dravik_qes_core::pades::PlacementInput& out) {
  auto p = read_placement_input(f);
  if (!p) return std::unexpected(p.error());
  out = std::move(*p);
  return {};
}

MemberRead read_appearance_member(const json::Value& f, appearance::AppearancePolicy& out) {
  auto w = appearance::decode_appearance_wire(f);
  if (!w) return std::unexpected(w.error());
  out = appearance::policy_from_wire(*w);
  return {};
}

MemberRead read_timestamp_source_member(const json::Value& f, std::optional<TimestampSource>& out) {
  auto t = read_timestamp_source(f);
  if (!t) return std::unexpected(t.error());
  out = std::move(*t);
  return {};
}

}  // namespace dravik_zozo_derez::sign
