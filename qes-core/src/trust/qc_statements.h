// The qualified-certificate statements extension decoded once into its statements, for every reader of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asn1/der.h"

namespace dravik_qes_core::trust {

inline constexpr const char* kQcStatementsOid = "1.3.6.1.5.5.7.1.3";

struct QcStatement {
  std::string id;                 // statementId, dotted
  std::optional<asn1::der::Tlv> info;   // statementInfo, when present
};

// SEQUENCE OF QCStatement { statementId OBJECT IDENTIFIER, statementInfo ANY OPTIONAL } filling
// `value` exactly; nullopt when any part of it does not decode.
std::optional<std::vector<QcStatement>> decode_qc_statements(std::span<const std::uint8_t> value);

}  // namespace dravik_qes_core::trust
