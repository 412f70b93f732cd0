/*
 * Splits a role's slots into a first field and a list of extras, and leaves the page check to the
 * placement, where the document is known.
 */
#include "bulk/slot_plan.h"

namespace dravik_zozo_derez::bulk {

std::optional<SlotPlan> role_slot_plan(const std::vector<dravik_qes_core::templates::SlotPlacement>& slots) {
  if (slots.empty()) return std::nullopt;
  SlotPlan plan;
  plan.appearance = slots.front().appearance;
  plan.page = slots.front().page;
  plan.rect = slots.front().rect_fraction;
  // Starts at 1 because slot 0 fills the plan's own fields: three slots give two extras.
  for (std::size_t i = 1; i < slots.size(); ++i) plan.extra.push_back({slots[i].rect_fraction, slots[i].page});
  return plan;
}

std::expected<dravik_qes_core::pades::PlacementInput, BulkErrorCode> slot_placement(
    std::string_view role_name, std::uint32_t page, const dravik_qes_core::appearance::FractionRect& rect,
    const std::vector<dravik_qes_core::appearance::PageGeom>& pages) {
  // Also guards pages[page] below: with 3 pages, 2 is accepted and 3 is refused.
  if (page >= pages.size()) return std::unexpected(BulkErrorCode(BulkErrorKind::SAYFA_YOK));
  dravik_qes_core::pades::PlacementInput in;
  in.page = page;
  in.rect = rect;
  if (!role_name.empty()) in.role = std::string(role_name);
  in.geom = pages[page];
  return in;
}

}  // namespace dravik_zozo_derez::bulk
