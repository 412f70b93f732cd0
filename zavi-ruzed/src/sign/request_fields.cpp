/*
 * Reads single members of a signing request from JSON into typed fields. Each reader checks the
 * JSON kind itself or leaves that to a decoder, and returns a refusal text when the value does not
 * fit. Callers must go by the returned result and not by the state of the target.
 */
#include "sign/request_fields.h"

#include <cstdint>
#include <span>

#include "json/describe.h"
#include "sign/placement_reader.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;
namespace appearance = dravik_qes_core::appearance;

MemberRead read_text_member(const json::Value& f, std::string& out) {
  if (!f.is_string()) return std::unexpected(json::invalid_type_kind_text(f, "a string"));
  out = f.get<std::string>();
  return {};
}

MemberRead read_opt_text_member(const json::Value& f, std::optional<std::string>& out) {
  if (f.is_null()) {
    out.reset();
    return {};
  }
  // emplace creates an empty string before the kind is checked, so after a refusal out holds ""
  // and not nothing.
  return read_text_member(f, out.emplace());
}

MemberRead read_flag_member(const json::Value& f, bool& out) {
  if (!f.is_boolean()) return std::unexpected(json::invalid_type_kind_text(f, "a boolean"));
  out = f.get<bool>();
  return {};
}

MemberRead read_pin_member(const json::Value& f, dravik_qes_core::worker::SecretBytes& out) {
  if (!f.is_string()) return std::unexpected(json::invalid_type_kind_text(f, "a string"));
  // Taken by reference: a std::string copy of the PIN would leave its bytes in memory that nothing
  // zeroes.
  const auto& s = f.get_ref<const std::string&>();
  out = dravik_qes_core::worker::SecretBytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  return {};
}

MemberRead read_field_member(const json::Value& f, dravik_qes_core::pades::PlacementInput& out) {
  auto p = read_placement_input(f);
  if (!p) return std::unexpected(p.error());
  out = std::move(*p);
  return {};
}

MemberRead read_appearance_member(const json::Value& f, appearance::AppearancePolicy& out) {
  auto w = appearance::decode_appearance_wire(f);
  if (!w) return std::unexpected(w.error());
  // Only the decoding can refuse; the conversion returns a plain policy, so out is assigned once
  // and complete.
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
