#include "pades/finish_self_check.h"

namespace dravik_qes_core::pades {

// HOOK: the post-sign self-check (pades_self_check, kind CadesSignature) is wired in here when it lands;
// until then the finishing steps hand out the file without reading it back.
std::expected<void, PadesError> finished_signature_check(const FinishedSignatureCheck& check) {
  (void)check;
  return {};
}

}  // namespace dravik_qes_core::pades
