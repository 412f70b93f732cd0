// The post-sign self-check: reads a written revision back with byte scanners of its own and confirms it is
// exactly the revision the engine meant to write before the file is handed out.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "incremental/pdf_value.h"
#include "incremental/revision.h"
#include "pades/error.h"
#include "pades/input_digests.h"
#include "pades/types.h"

namespace dravik_qes_core::pades {

enum class SelfCheckKind : std::uint8_t { CadesSignature = 0, DocTimestamp = 1, NoSignature = 2 };

// What the new revision must contain.
struct SelfCheckExpectation {
  SelfCheckKind kind = SelfCheckKind::CadesSignature;
  bool timestamp_expected = false;  // CadesSignature only
  std::uint64_t contents_offset = 0;  // the '<' of the new /Contents hex string
  std::uint64_t contents_len = 0;     // from '<' to '>' inclusive
  Bytes container;        // the embedded DER: CMS SignedData, or the timestamp token of a DocTimestamp
  Bytes signer_cert_der;  // CadesSignature
};

// One in-use entry of the new cross-reference section as read back.
struct XrefEntryRecord {
  incremental::ObjectRef ref;
  std::uint64_t offset = 0;
  bool operator==(const XrefEntryRecord&) const = default;
};

// Success, or PadesError::SelfCheckFailed with the code of the first check that failed. Pure: no I/O, no log.
// `input_part`, when given and taken over the output's first baseline.input_len bytes, stands for those bytes
// in both digests (the input's and the signed ranges'): a caller whose output starts with a verbatim copy of a
// file it has just digested hands the states over instead of having them read again. Anything else is read.
std::expected<void, PadesError> pades_self_check(const incremental::SelfCheckBaseline& baseline,
                                                 std::string_view output, const SelfCheckExpectation& expectation,
                                                 const InputDigests* input_part = nullptr);

}  // namespace dravik_qes_core::pades
