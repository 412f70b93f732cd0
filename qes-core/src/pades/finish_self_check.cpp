/*
 * Translates the description of a finished signature into the expectation of the general
 * self-check and runs that check against the baseline.
 */
#include "pades/finish_self_check.h"

#include "pades/self_check.h"

namespace dravik_qes_core::pades {

std::expected<void, PadesError> finished_signature_check(const FinishedSignatureCheck& check) {
  SelfCheckExpectation expectation;
  expectation.kind = SelfCheckKind::CadesSignature;
  expectation.timestamp_expected = check.timestamp_expected;
  expectation.contents_offset = check.contents_offset;
  expectation.contents_len = check.contents_len;
  expectation.container.assign(check.container.begin(), check.container.end());
  expectation.signer_cert_der.assign(check.signer_cert.begin(), check.signer_cert.end());
  // The caller must set `baseline`, since it is dereferenced here; `input_part` may stay null.
  return pades_self_check(*check.baseline, check.pdf, expectation, check.input_part);
}

}  // namespace dravik_qes_core::pades
