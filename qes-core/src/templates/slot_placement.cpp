/*
 * Collects the slots of one role and joins each with its page geometry and its filled stamp. The
 * result is all or nothing: one slot without a page entry fails the whole call.
 */
#include "templates/slot_placement.h"

namespace dravik_qes_core::templates {

std::string slot_lookup_message(const SlotLookupError& e) {
  if (e.kind == SlotLookupError::Kind::RoleNotFound) return "Bu şablonda '" + e.role + "' rolü yok";
  return "Şablonda sayfa " + std::to_string(e.page) + " için geometri tanımı yok";
}

std::expected<std::vector<SlotPlacement>, SlotLookupError> appearance_from_wire(const Template& t, std::string_view role,
                                                                                const appearance::SignerNames& signer,
                                                                                appearance::CalendarDate date) {
  std::vector<const Slot*> kept;
  for (const auto& s : t.slots) {
    if (s.role_name == role) kept.push_back(&s);
  }
  // The role is settled before pages are looked at, so an unknown role is reported as such even
  // when the template has no pages.
  if (kept.empty()) return std::unexpected(SlotLookupError{SlotLookupError::Kind::RoleNotFound, std::string(role), 0});
  std::vector<SlotPlacement> out;
  for (const Slot* s : kept) {
    // Matched by page number, not by position in t.pages. With slots on pages 1 and 3 and an entry
    // for page 1 only, the error names page 3.
    const TemplatePage* page = nullptr;
    for (const auto& p : t.pages) {
      if (p.page == s->page) {
        page = &p;
        break;
      }
    }
    if (!page) return std::unexpected(SlotLookupError{SlotLookupError::Kind::PageNotFound, "", s->page});
    SlotPlacement sp;
    sp.role_name = s->role_name;
    sp.page = s->page;
    sp.rect_fraction = s->rect_fraction;
    sp.page_geom = appearance::PageGeom{page->rotate, page->llx, page->lly, page->w, page->h};
    // The block is kept as stored, next to the copy resolved for this signer and date.
    sp.appearance = s->appearance;
    sp.resolved = appearance::fill_placeholders(appearance::policy_from_wire(s->appearance), signer, date);
    out.push_back(std::move(sp));
  }
  return out;
}

}  // namespace dravik_qes_core::templates
