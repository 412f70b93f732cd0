// The read-back that every finishing step runs on the file it produced before handing it out.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "incremental/revision.h"
#include "pades/error.h"
#include "pades/input_digests.h"

namespace dravik_qes_core::pades {

// What a finished CMS signature revision must be: the window it was written into, the container written
// there, the certificate that signed and whether a signature timestamp was embedded.
struct FinishedSignatureCheck {
  const incremental::SelfCheckBaseline* baseline = nullptr;
  std::string_view pdf;
  bool timestamp_expected = false;
  std::uint64_t contents_offset = 0;
  std::uint64_t contents_len = 0;
  std::span<const std::uint8_t> container;
  std::span<const std::uint8_t> signer_cert;
  // The digest states over the input part of `pdf` when the caller holds them (see pades_self_check).
  const InputDigests* input_part = nullptr;
};

// Success, or PadesError SelfCheckFailed with its code. The one place where the finishing steps call the
// post-sign self-check, so that pades_finish and timestamp_finish read back alike.
std::expected<void, PadesError> finished_signature_check(const FinishedSignatureCheck& check);

}  // namespace dravik_qes_core::pades
