// The exact bytes of re-written PDF objects and values, and the token splitter of written revisions.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "incremental/pdf_value.h"

namespace dravik_qes_core::incremental {

std::string pdf_object_text(const PdfValue& value);
void append_pdf_object_text(std::string& out, const PdfValue& value);
// "{} 0 obj\n" + the object + "\nendobj\n".
std::string indirect_object_text(std::uint32_t num, const PdfValue& value);
// The same for an object re-written under its own number and generation: "{num} {gen} obj\n" ...
std::string indirect_object_text(ObjectRef ref, const PdfValue& value);
// Coordinates and sizes: whole values as integers, others with up to 3 decimals.
std::string pdf_number_text(double value);
// "{} 0 R" for each number, joined by one space.
std::string ref_list_text(std::span<const std::uint32_t> nums);
// The tokens of PDF bytes as the PDF lexer reads them: names without their "/" (escapes as written),
// numbers, keywords and whole strings (delimiters included); brackets, dictionary markers and comments are
// dropped. A malformed token is an error naming where it stands, never a shorter list.
std::expected<std::vector<std::string_view>, std::string> split_pdf_tokens(std::string_view bytes);

}  // namespace dravik_qes_core::incremental
