// Which entries of a document's cross-reference data name an object the reader could load. The reader gives
// the null object both for an object written as `null` and for one it could not read; only the second kind may
// hide something, so the two are told apart from the bytes.
#pragma once

#include <set>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

namespace dravik_qes_core::pdf {

struct LoadedObjects {
  std::set<QPDFObjGen> objects;  // loaded, a value of null included
  bool all = true;               // no entry failed to load
};

// `bytes` are the document the reader loaded. Never throws.
LoadedObjects pdf_loaded_objects(QPDF& q, std::string_view bytes);

}  // namespace dravik_qes_core::pdf
