// The placements of one role of a template for bulk signing: page geometry and the resolved stamp of each slot.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "appearance/policy.h"
#include "appearance/stamp_text.h"
#include "templates/template_record.h"

namespace dravik_qes_core::templates {

struct SlotPlacement {
  std::string role_name;
  std::uint32_t page = 0;
  appearance::FractionRect rect_fraction;
  appearance::PageGeom page_geom;
  appearance::AppearancePolicyWire appearance;
  appearance::ResolvedAppearance resolved;
};

struct SlotLookupError {
  enum class Kind { RoleNotFound, PageNotFound };
  Kind kind = Kind::RoleNotFound;
  std::string role;
  std::uint32_t page = 0;
};

// "Bu şablonda '{}' rolü yok" or "Şablonda sayfa {} için geometri tanımı yok".
std::string slot_lookup_message(const SlotLookupError& e);

// Every slot whose role_name equals the role byte for byte, in slot order,
// each with the first page entry of its page and its block filled for the
// signer and the date.
std::expected<std::vector<SlotPlacement>, SlotLookupError> appearance_from_wire(const Template& t, std::string_view role,
                                                                                const appearance::SignerNames& signer,
                                                                                appearance::CalendarDate date);

}  // namespace dravik_qes_core::templates
