/*
 * Gathers the roots and the clock into one value, so that its holder can judge several
 * certificates against the same material and the same second.
 */
#include "app/trust_snapshot.h"

#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "util/clock.h"

namespace dravik_zozo_derez::app {

namespace trust = dravik_qes_core::trust;

TrustSnapshot trust_snapshot() {
  TrustSnapshot snap;
  for (auto& der : trust::embedded_anchor_set()) {
    if (trust::cert_der_parses(der)) snap.anchors.push_back(std::move(der));
  }
  snap.extra_roots = trust_store::approved_extra_root_ders();
  snap.now = static_cast<std::int64_t>(dravik_qes_core::util::unix_now());
  return snap;
}

}  // namespace dravik_zozo_derez::app
