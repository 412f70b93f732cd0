// The entries of a cross-reference stream read straight from the file's bytes (FlateDecode and the PNG
// predictors undone): a hybrid file's /XRefStm, which the reader keeps no object for.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/xref_reader.h"

namespace dravik_qes_core::incremental {

// The entries of the cross-reference stream whose object starts at `offset`.
std::expected<std::vector<pdf::XrefEntry>, std::string> xref_stream_entries(std::string_view bytes, std::size_t offset);

}  // namespace dravik_qes_core::incremental
