// Editors of copied dictionaries for a revision: AcroForm /Fields, page /Annots, empty-name keys, /Dests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "incremental/document.h"
#include "incremental/pdf_value.h"

namespace dravik_qes_core::incremental {

// The array under the key as a list: absent or null gives an empty list.
std::expected<std::vector<PdfValue>, std::string> dict_array_resolved(const PdfDocument& doc, const PdfDict& dict,
                                                                      std::string_view key);
// Appends "widget 0 R" to /Fields (written inline) and sets /SigFlags 3.
std::expected<void, std::string> acroform_add_field(const PdfDocument& doc, PdfDict& acroform, std::uint32_t widget);
// Appends "widget 0 R" to /Annots (written inline).
std::expected<void, std::string> page_add_annot(const PdfDocument& doc, PdfDict& page, std::uint32_t widget);
// Removes top-level entries whose key is the empty name; answers whether any was removed.
bool dict_drop_empty_keys(PdfDict& dict);
// The reference and text of a re-written /Dests dictionary without empty-name keys, when one is needed.
std::optional<std::pair<ObjectRef, std::string>> dests_cleanup(const PdfDocument& doc, const PdfDict& catalog);

}  // namespace dravik_qes_core::incremental
