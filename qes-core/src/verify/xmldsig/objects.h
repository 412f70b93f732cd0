// Predicates over ds:Object elements and the ASiC signatures root, and the small readers shared by the reference
// checks.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "verify/tree/accessors.h"
#include "verify/xmldsig/algorithms.h"

namespace dravik_qes_core::verify::xmldsig {

// Local name `local` and the XMLDSig namespace as resolved from the root.
bool is_ds_element(const XmlTree& tree, const XmlElement& element, std::string_view local);

bool object_carries_content(const XmlTree& tree, const XmlElement& object);
bool is_content_object(const XmlTree& tree, const XmlElement& element);
// The QualifyingProperties children (any namespace); none when there are five or more.
std::optional<std::vector<const XmlElement*>> object_qualifying_properties(const XmlElement& object);

struct ElementCursor {
  std::span<const XmlElement* const> items;
  std::size_t pos = 0;
};
const XmlElement* next_in_xades_namespace(ElementCursor& cursor, const XmlTree& tree);

bool is_asic_signatures_member(const XmlElement& root, const XmlElement& signature);

// The text without XML white space (a DigestValue compared as text); none when the element is none.
std::optional<std::string> element_text_compact(const XmlElement* element);
std::optional<tree::NamespaceMap> namespaces_of_optional_path(const std::optional<tree::ElementPath>& path);

struct DigestItem {
  std::optional<std::string> algorithm;
  std::string value;
};
std::optional<DigestItem> next_digest_item(ElementCursor& cursor);

}  // namespace dravik_qes_core::verify::xmldsig
