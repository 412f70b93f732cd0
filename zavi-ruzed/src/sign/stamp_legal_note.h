// Whether the stamp of a signature about to be made keeps the legal note of the signature law, for the
// single and the bulk signing road alike.
#pragma once

#include <vector>

#include "sign/presign_gate.h"
#include "trust/chain.h"

namespace dravik_zozo_derez::sign {

// True only when the check before signing ran (not switched off) and verified the certificate, and the
// certificate meets the legal-note rule at the signing time with the token's certificates as path candidates,
// `anchors` as the built-in Turkish provider roots and `user_roots` as the roots the user approved.
bool stamp_keeps_legal_note(const GateOutcome& gate, const GateInput& signer,
                            const std::vector<dravik_qes_core::trust::Der>& anchors,
                            const std::vector<dravik_qes_core::trust::Der>& user_roots);
// The same with the trust of legal_note_trust_context, read now.
bool stamp_keeps_legal_note(const GateOutcome& gate, const GateInput& signer);

}  // namespace dravik_zozo_derez::sign
