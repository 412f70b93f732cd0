// The raw rows of the certificate tables compiled into the program (generated from anchors/tables.txt).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace dravik_qes_core::trust {

struct EmbeddedAnchorRow {
  std::string_view table;      // "embedded_tr_roots", "embedded_intl_roots_1", …
  std::string_view file_name;  // e.g. "kamusm-nes-root-v6.crt"
  bool stored_as_pem;          // the row is kept as PEM text rather than DER
  const unsigned char* bytes;
  const std::size_t* size;
};

// Every row present in this build, in table order and row order within a table.
std::span<const EmbeddedAnchorRow> embedded_anchor_rows();

}  // namespace dravik_qes_core::trust
