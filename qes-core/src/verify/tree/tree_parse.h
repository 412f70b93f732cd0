// Parsing XML bytes into an `XmlTree` under a node limit, a memory budget and fixed nesting and attribute limits.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::tree {

inline constexpr std::string_view kXmlTooManyNodes = "XML_TOO_MANY_NODES";
inline constexpr std::uint32_t kXmlMaxDepth = 128;
inline constexpr std::uint32_t kXmlMaxAttributes = 256;

// The error is one of the texts callers compare: kXmlTooManyNodes, the nesting text, "unbalanced end tag",
// "multiple root elements", "no root element", or a prefix ("XML parse: ", "text unescape: ",
// "attr value: ", "attribute: ") followed by an English description.
std::expected<XmlTree, std::string> xml_tree_parse(std::span<const std::uint8_t> input, std::uint64_t node_limit,
                                                   std::uint64_t memory_budget);

// The same result, but long texts and attribute values that the parse leaves unchanged refer to `input`
// instead of being copied: the caller keeps `input` alive and unchanged as long as the tree (or any string
// taken from it) lives. Input holding a CR is copied as by `xml_tree_parse`, its line ends being normalised.
std::expected<XmlTree, std::string> xml_tree_parse_in_place(std::string_view input, std::uint64_t node_limit,
                                                            std::uint64_t memory_budget);

inline std::expected<XmlTree, std::string> xml_tree_parse(std::string_view input, std::uint64_t node_limit,
                                                          std::uint64_t memory_budget) {
  return xml_tree_parse(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), node_limit,
                        memory_budget);
}

}  // namespace dravik_qes_core::verify::tree
