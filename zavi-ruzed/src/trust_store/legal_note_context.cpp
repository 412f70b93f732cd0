/*
 * Fills one record with the embedded roots that parse, the approved extra roots and the clock, so
 * a caller judges by one set instead of fetching each part itself.
 */
#include "trust_store/legal_note_context.h"

#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "util/clock.h"

namespace dravik_zozo_derez::trust_store {

namespace trust = dravik_qes_core::trust;

LegalNoteTrust legal_note_trust_context() {
  LegalNoteTrust context;
  for (auto& der : trust::embedded_tr_roots()) {
    if (trust::cert_der_parses(der)) context.anchors.push_back(std::move(der));
  }
  context.extra_roots = approved_extra_root_ders();
  context.now = static_cast<std::int64_t>(dravik_qes_core::util::unix_now());
  return context;
}

}  // namespace dravik_zozo_derez::trust_store
