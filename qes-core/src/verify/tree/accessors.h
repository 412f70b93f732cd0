// Read-only lookups over an `XmlTree`: children, descendants, attributes, namespaces, paths and identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::tree {

// Prefix (empty for the default namespace) to URI, ordered by the prefix's bytes.
using NamespaceMap = std::map<std::string, std::string, std::less<>>;
// Ancestors from the root down to an element's parent.
using ElementPath = std::vector<const XmlElement*>;

const XmlElement* xml_child(std::span<const XmlNode> children, std::string_view local);
std::vector<const XmlElement*> xml_descendants(const XmlElement& element, std::string_view local);
std::optional<std::string_view> xml_attr(std::span<const XmlAttribute> attributes, std::string_view local);
std::optional<std::string_view> xml_attr_unprefixed(std::span<const XmlAttribute> attributes, std::string_view local);
std::optional<std::string_view> xml_own_namespace(const XmlElement& element);
bool xml_has_xml_attribute(std::span<const XmlAttribute> attributes);

// None when `element` is not in the tree under `root` (found by identity).
std::optional<ElementPath> xml_path_to(const XmlElement& root, const XmlElement& element);
NamespaceMap xml_in_scope_namespaces(std::span<const XmlElement* const> path);
// The empty string when the element's prefix is not bound.
std::string xml_namespace_uri(const XmlElement& root, const XmlElement& element);
// The same result when the caller already holds the element's ancestors (root first): no search from the
// root, so resolving every child of one parent stays linear.
std::string xml_namespace_uri(std::span<const XmlElement* const> parent_path, const XmlElement& element);

void xml_find_by_id(const XmlElement& element, std::string_view value, std::vector<const XmlElement*>& out);

// The element's direct text children joined in order (text inside child elements is not included).
std::string xml_text(const XmlElement& element);

// XML white space removed, then strict standard Base64 with canonical padding; none on any failure. Other white
// space (a no-break space, a line separator) is no part of a Base64 value in XML signatures and fails it.
std::optional<std::vector<std::uint8_t>> xml_base64_decode(std::string_view text);
// The text without space, TAB, CR and LF: the white space a Base64 value of an XML signature may hold.
std::string xml_strip_xml_space(std::string_view text);
// The text with every Unicode White_Space character removed.
std::string xml_strip_white_space(std::string_view text);
bool xml_is_white_space_only(std::string_view text);

}  // namespace dravik_qes_core::verify::tree
