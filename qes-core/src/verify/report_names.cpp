/*
 * Matches names against the report's name tables by linear search and gives back the position
 * found, which serves as the enumeration code or as the warning's alternative index.
 */
#include "verify/report_names.h"

#include "json/describe.h"

namespace dravik_qes_core::verify {

std::optional<SignatureRelation> anchor_relation_from_name(std::string_view name) {
  const auto names = enum_names<SignatureRelation>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The cast holds while the name list follows the enumerators from zero: "SERIAL_REVISION", at
    // position 2, becomes code 2.
    if (names[i] == name) return static_cast<SignatureRelation>(i);
  }
  return std::nullopt;
}

std::optional<SignatureRelation> anchor_relation_from_bytes(std::span<const std::uint8_t> name) {
  return anchor_relation_from_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

json::Read<std::size_t> verify_warning_code_index(const json::Held& held) {
  // Tested first so that an object gets the type error here instead of being tried as a name.
  if (!held.value.is_string()) {
    return std::unexpected(json::ReadError{
        json::invalid_type_text(held.value, json::expected_names_text(kVerifyWarningCodes)), {}, held.offset});
  }
  return json::held_name(held, kVerifyWarningCodes);
}

}  // namespace dravik_qes_core::verify
