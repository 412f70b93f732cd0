// The cross-reference data of a file written the plain classic way (every section an "xref" table with
// fixed 20-byte entries, chained by /Prev), read in one pass over the tables' bytes and only when the result
// is certain to be the table qpdf builds from the same bytes. Anything less plain is refused, and the caller
// loads the file with qpdf instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

namespace dravik_qes_core::pdf {

struct ClassicXref {
  // The objects in use, ascending by (number, generation), each with the offset of its "N G obj".
  std::vector<std::pair<QPDFObjGen, std::size_t>> objects;
  std::size_t trailer = 0;  // offset of the newest trailer's dictionary: its "<<"
};

// The file's cross-reference data when it is in the plain classic form, read as qpdf reads it; nothing
// otherwise (the caller then loads the file with qpdf).
std::optional<ClassicXref> read_classic_xref(std::string_view bytes);

}  // namespace dravik_qes_core::pdf
