// Whether our reading of an object's bytes and the reader's reading of the same object are one value.
#pragma once

#include <optional>
#include <string>

#include "incremental/pdf_value.h"

class QPDF;
class QPDFObjectHandle;

namespace dravik_qes_core::incremental {

// What differs between our value and the reader's (the first difference, in words), or none when they are the
// same value: keys and their values, numbers, names and string bytes; how a string was written, key order and
// a key whose value is null or names a missing object (no key to either reader) do not count.
std::optional<std::string> reading_difference(const PdfValue& ours, QPDFObjectHandle theirs, QPDF& q);

}  // namespace dravik_qes_core::incremental
