#include "sign/stamp_legal_note.h"

#include "trust/legal_note.h"
#include "trust_store/legal_note_context.h"

namespace dravik_zozo_derez::sign {

namespace trust = dravik_qes_core::trust;

bool stamp_keeps_legal_note(const GateOutcome& gate, const GateInput& signer, const std::vector<trust::Der>& anchors,
                            const std::vector<trust::Der>& user_roots) {
  // A certificate the gate did not verify (or a gate switched off) never carries the statutory sentence,
  // whatever the certificate itself says.
  if (gate.gate_disabled || gate_status(gate) != GateStatus::Verified) return false;
  return trust::legal_note_allowed(signer.cert_der, signer.token_certs, anchors, user_roots, signer.at);
}

bool stamp_keeps_legal_note(const GateOutcome& gate, const GateInput& signer) {
  const trust_store::LegalNoteTrust context = trust_store::legal_note_trust_context();
  return stamp_keeps_legal_note(gate, signer, context.anchors, context.extra_roots);
}

}  // namespace dravik_zozo_derez::sign
