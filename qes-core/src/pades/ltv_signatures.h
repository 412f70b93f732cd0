// The signatures of a document that long-term validation material is added for, as the raw signature scanner
// finds them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pades/error.h"

namespace dravik_qes_core::pades {

struct LtvSignature {
  std::array<std::uint64_t, 4> byte_range{};
  std::string contents;  // the decoded /Contents window, reserved zero bytes included
  bool is_document_timestamp = false;
  bool operator==(const LtvSignature&) const = default;
};

// In document order; PadesError::Pdf "cannot add LTV material: too many signatures to verify" past 256.
// Ranges or values the scanner could not use are left out without an error.
std::expected<std::vector<LtvSignature>, PadesError> ltv_signatures(std::string_view pdf);

}  // namespace dravik_qes_core::pades
