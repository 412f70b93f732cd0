// One signature inside its parsed document: the element and the elements above it, found once, so namespace
// lookups under the signature never search the tree from its root again.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "verify/tree/accessors.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::xades {

using tree::XmlElement;
using tree::XmlTree;

struct SignatureScope {
  const XmlTree* tree = nullptr;
  const XmlElement* signature = nullptr;
  // From the root down to the signature, both included.
  tree::ElementPath path;
};

// Nothing when the signature is not under the tree's root.
std::optional<SignatureScope> signature_scope(const XmlTree& tree, const XmlElement& signature);
// The same, when the caller already knows the ancestors (root first, the signature's parent last).
SignatureScope signature_scope_with(const XmlTree& tree, const XmlElement& signature, tree::ElementPath ancestors);

// The namespace URI of `element`, whose ancestors are `parents` (root first, its parent last).
std::string namespace_under(std::span<const XmlElement* const> parents, const XmlElement& element);

// The element children of `element`, in order.
std::vector<const XmlElement*> child_elements(const XmlElement& element);

}  // namespace dravik_qes_core::verify::xades
