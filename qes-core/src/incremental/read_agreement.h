// Whether every reader reads the input as the writer does: no repair, one startxref, a sound /Prev chain,
// linearization and hybrid tables that agree with the rest, object streams without twice-listed numbers, and
// no byte that only some readers take for white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "incremental/document.h"

namespace dravik_qes_core::incremental {

// The offset qpdf starts from: the last "startxref" of the file's last 1054 bytes that its tokenizer reads as
// the keyword followed by an integer (VT counted as white space, comments skipped), or none.
std::optional<std::int64_t> qpdf_startxref(std::string_view bytes);

// Why readers may read the input otherwise than the writer reads it (an English text for the log), or none.
// The reader's warnings are asked last, so that the objects read before this call count too.
// `page` is the page the signature goes on (none when the reader finds no such page).
std::optional<std::string> read_disagreement(const PdfDocument& doc, std::optional<ObjectRef> page);

}  // namespace dravik_qes_core::incremental
