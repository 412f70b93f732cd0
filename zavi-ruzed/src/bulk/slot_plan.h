// The signature fields of the run's role: the plan taken from the template's slots, and each field placed on
// one document's pages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "appearance/policy.h"
#include "bulk/error_codes.h"
#include "pades/placement.h"
#include "templates/slot_placement.h"

namespace dravik_zozo_derez::bulk {

struct SlotPlanField {
  dravik_qes_core::appearance::FractionRect rect;
  std::uint32_t page = 0;
  bool operator==(const SlotPlanField&) const = default;
};

// One appearance (the first slot's) and the page and rectangle of every slot, the first in its own fields.
struct SlotPlan {
  dravik_qes_core::appearance::AppearancePolicyWire appearance;
  std::uint32_t page = 0;
  dravik_qes_core::appearance::FractionRect rect;
  std::vector<SlotPlanField> extra;
};

// None for a role without slots.
std::optional<SlotPlan> role_slot_plan(const std::vector<dravik_qes_core::templates::SlotPlacement>& slots);

// The placement of one field on a document with the given page geometries (page counted from 0), or
// SAYFA_YOK when the document has no such page. An empty role name gives no role.
std::expected<dravik_qes_core::pades::PlacementInput, BulkErrorCode> slot_placement(
    std::string_view role_name, std::uint32_t page, const dravik_qes_core::appearance::FractionRect& rect,
    const std::vector<dravik_qes_core::appearance::PageGeom>& pages);

}  // namespace dravik_zozo_derez::bulk
