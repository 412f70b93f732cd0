// Reading the parsed content.xml of a UDF package into its display model, under fixed limits for hostile input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/tree/xml_tree.h"
#include "verify/udf/error.h"
#include "verify/udf/model.h"

namespace dravik_qes_core::verify::udf {

inline constexpr std::uint32_t kUdfMaxBlocks = 50000;
inline constexpr std::uint32_t kUdfMaxLeaves = 100000;
inline constexpr std::uint64_t kUdfImageBudget = 33554432;
// Decoded pixels of all shown images of one document (two of the largest single images): small files of huge
// pictures would otherwise cost the page many gigabytes once drawn.
inline constexpr std::uint64_t kUdfImagePixelBudget = 100000000;
inline constexpr std::uint64_t kUdfTextBudget = 5000000;

// Fails only with NotUdf (root not `template`), LayoutInconsistent and TooManyElements.
std::expected<UdfDocument, UdfError> read_udf_content(const tree::XmlTree& tree);
// The same, taking the tree and freeing each top-level block once it is read, so that the tree and the
// model are never both whole in memory.
std::expected<UdfDocument, UdfError> read_udf_content(tree::XmlTree&& tree);

// Shown in place of a signed document whose content has too many elements to read.
UdfDocument udf_placeholder_document();

// "#rrggbb" of an ARGB number; a background that is fully transparent or not a number is none, a text colour
// that is not a number black.
std::optional<std::string> udf_color(std::optional<std::string_view> value, bool background);
// Percentages of the table width, two decimals, from a comma-separated list of relative widths.
std::vector<float> udf_column_widths(std::string_view spans);
// The counter key of a list: the first 32 characters of its ListId.
std::string udf_list_key(std::string_view list_id);
// The digits and dots of the format id, at most 8.
std::string udf_format_id(std::string_view format_id);

}  // namespace dravik_qes_core::verify::udf
